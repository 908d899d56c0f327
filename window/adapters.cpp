/*
 * Connects the checking core's interfaces to Qt widgets that it points to but never deletes. Text
 * from the core passes through application::displayText on its way to a widget, while each list
 * entry also keeps the original bytes, so text() returns exactly what append() took. yield() lets
 * pending events, such as clicks, run in the middle of a check.
 */
#include "window/adapters.h"

#include "window/application.h"
#include "dataaccess/errors.h"
#include "dataaccess/text.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>

#include <string>

namespace {

// Where an entry keeps its name as the catalogue gave it.
constexpr int kRawNameRole = Qt::UserRole;

} // namespace

void SummaryLabel::setText(const std::string& text)
{
    label_->setText(application::displayText(text));
}

void SummaryLabel::show()
{
    label_->setVisible(true);
}

int CheckListItems::count() const
{
    return list_->count();
}

// QListWidget::item gives null outside 0 to count - 1, so each indexed method calls this before it
// dereferences the entry. An empty list refuses index 0 too.
void CheckListItems::requireIndex(int index) const
{
    if (index < 0 || index >= list_->count())
        throw ibx::EIBClientError(ibx::text::fill(ibx::msg::ListIndexError, std::to_string(index)));
}

std::string CheckListItems::text(int index) const
{
    requireIndex(index);
    return list_->item(index)->data(kRawNameRole).toByteArray().toStdString();
}

bool CheckListItems::ticked(int index) const
{
    requireIndex(index);
    return list_->item(index)->checkState() == Qt::Checked;
}

void CheckListItems::clear()
{
    list_->clear();
}

void CheckListItems::append(const std::string& text)
{
    auto* item = new QListWidgetItem(application::displayText(text));
    // The lone byte E9 shows as one accented letter but stays one byte here; decoded and encoded
    // again it would become C3 A9.
    item->setData(kRawNameRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    // The list takes ownership of the entry and deletes it in clear().
    list_->addItem(item);
}

void CheckListItems::setTicked(int index, bool ticked)
{
    requireIndex(index);
    list_->item(index)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void WindowRunView::clearLog()
{
    log_->clear();
}

void WindowRunView::appendLog(const std::string& line)
{
    log_->appendPlainText(application::displayText(line));
}

void WindowRunView::setCurrentTable(const std::string& name)
{
    tableName_->setText(application::displayText(name));
}

void WindowRunView::yield()
{
    QCoreApplication::processEvents();
}

void WindowRunView::showMessage(const std::string& text)
{
    application::showMessage(application::displayText(text));
}
