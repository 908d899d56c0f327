#include "window/Unit1.h"

#include "window/adapters.h"
#include "window/application.h"
#include "windowlogic/connection.h"
#include "window/glyphs.h"
#include "dataaccess/ibx.h"
#include "window/login_dialog.h"
#include "window/open_dialog.h"
#include "windowlogic/run.h"
#include "windowlogic/scan.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Outer size of the window, frame and caption bar included, and its place on the screen.
constexpr QSize kOuterSize(309, 421);
constexpr QPoint kPosition(192, 103);
// The extent of the controls: smaller than this, the window scrolls.
constexpr QSize kClientExtent(293, 389);

DialogLoginPrompt loginPrompt;

enum class Size { ToText, Fixed };

// A label sized to its text, or of fixed size, where a wider text is cut at the right edge.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry, Size size)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    if (size == Size::ToText)
        label->adjustSize();
    return label;
}

QToolButton* makeGlyphButton(QWidget* parent, const char* name, glyphs::Glyph glyph, const QString& hint,
                             const QRect& geometry)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setIcon(glyphs::buttonIcon(glyph));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(hint);
    // Worked with the mouse only.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Rows of the table list are one text line high.
class ItemHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
    }
};

// The frame's size is known only once the window manager has framed the window;
// then the client area is made what is left of the outer size.
class OuterSize : public QObject {
public:
    explicit OuterSize(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Show)) {
            const QWindow* handle = window_->windowHandle();
            const QMargins frame = handle ? handle->frameMargins() : QMargins();
            if (!frame.isNull()) {
                window_->resize(kOuterSize.shrunkBy(frame));
                deleteLater();
            }
        }
        return false;
    }

private:
    QWidget* window_;
};

// Open database and Start are refused while a run is in progress, and live
// again however it ends.
class RunLock {
public:
    RunLock(QToolButton* check, QToolButton* start) : check_(check), start_(start)
    {
        check_->setEnabled(false);
        start_->setEnabled(false);
    }
    ~RunLock()
    {
        check_->setEnabled(true);
        start_->setEnabled(true);
    }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    QToolButton* check_;
    QToolButton* start_;
};

} // namespace

TForm1::TForm1()
    : DB(std::make_unique<ibx::TIBDatabase>()),
      qFields(std::make_unique<ibx::TIBQuery>("qFields")),
      qTables(std::make_unique<ibx::TIBQuery>("qTables")),
      Q(std::make_unique<ibx::TIBSQL>()),
      TR(std::make_unique<ibx::TIBTransaction>())
{
    placeWindow();
    // Created in the design's order, which is also the order of the focus chain.
    QWidget* client = scrollingClient();
    createDatabaseControls(client);
    createTableControls(client);
    createLog(client);
    setTabOrder(Edit1, lbTables);
    setTabOrder(lbTables, Log);
    Edit1->setFocus();
    wireComponents();
}

void TForm1::placeWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(application::designFont());
    resize(kOuterSize);
    move(kPosition);
    new OuterSize(this);
}

QWidget* TForm1::scrollingClient()
{
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
    // Controls stay at the top left: a larger window leaves empty space right and below.
    auto* client = new QWidget;
    client->setFixedSize(kClientExtent);
    scroller->setWidget(client);
    return client;
}

void TForm1::createDatabaseControls(QWidget* client)
{
    Label1 = makeLabel(client, "Label1", QStringLiteral("Database"), QRect(4, 8, 46, 13), Size::ToText);

    Edit1 = new QLineEdit(client);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(4, 28, 229, 21);
    Edit1->setToolTip(QStringLiteral("servername:c:\\dir\\data.gdb"));

    btnBrowse = makeGlyphButton(client, "btnBrowse", glyphs::Glyph::Browse,
                                QStringLiteral("Browse gdb on local drive"), QRect(236, 28, 23, 22));
    btnCheck = makeGlyphButton(client, "btnCheck", glyphs::Glyph::Check, QStringLiteral("Open database"),
                               QRect(264, 28, 23, 22));

    OpenDialog1 = new TOpenDialog(this);

    lCount = makeLabel(client, "lCount", QString(), QRect(4, 60, 285, 13), Size::Fixed);
    lCount->hide();
}

void TForm1::createTableControls(QWidget* client)
{
    Label3 = makeLabel(client, "Label3", QStringLiteral("Checking table: "), QRect(4, 260, 77, 13), Size::ToText);
    lTableName = makeLabel(client, "lTableName", QStringLiteral("lTableName"), QRect(84, 260, 205, 13), Size::Fixed);

    lbTables = new QListWidget(client);
    lbTables->setObjectName(QStringLiteral("lbTables"));
    lbTables->setGeometry(4, 100, 289, 129);
    lbTables->setToolTip(QStringLiteral("Select tables will be checked/unchecked"));
    lbTables->setSelectionMode(QAbstractItemView::SingleSelection);
    lbTables->setUniformItemSizes(true);
    // Catalogue names run on in blanks; the list scrolls up and down only and cuts them off.
    lbTables->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbTables->setTextElideMode(Qt::ElideNone);
    lbTables->setItemDelegate(new ItemHeight(lbTables));

    btnStart = makeGlyphButton(client, "btnStart", glyphs::Glyph::Start, QStringLiteral("Start checking"),
                               QRect(4, 232, 23, 22));

    Label2 = makeLabel(client, "Label2", QStringLiteral("Table list"), QRect(4, 80, 42, 13), Size::ToText);

    btnStop = makeGlyphButton(client, "btnStop", glyphs::Glyph::Stop, QStringLiteral("Stop Checking"),
                              QRect(40, 232, 23, 22));
}

void TForm1::createLog(QWidget* client)
{
    Log = new QPlainTextEdit(client);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setGeometry(4, 292, 289, 97);
    Log->setLineWrapMode(QPlainTextEdit::NoWrap);
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control, as in the other two.
    Log->setTabChangesFocus(true);

    Label4 = makeLabel(client, "Label4", QStringLiteral("Log"), QRect(4, 276, 18, 13), Size::ToText);
}

// The connection, the catalogue queries and the work statement, and the buttons' actions.
void TForm1::wireComponents()
{
    nullcheck::windowlogic::setupConnection(*DB, *TR);
    DB->setPrompt(&loginPrompt);
    nullcheck::windowlogic::setupCatalogueQueries(*qFields, *qTables, *DB, *TR);
    nullcheck::windowlogic::setupWorkStatement(*Q, *DB, *TR);

    connect(btnBrowse, &QToolButton::clicked, this, [this] { application::runAction([this] { btnBrowseClick(); }); });
    connect(btnCheck, &QToolButton::clicked, this, [this] { application::runAction([this] { btnCheckClick(); }); });
    connect(btnStart, &QToolButton::clicked, this, [this] { application::runAction([this] { btnStartClick(); }); });
    connect(btnStop, &QToolButton::clicked, this, [this] { application::runAction([this] { btnStopClick(); }); });
}

TForm1::~TForm1()
{
    Q.reset();
    qTables.reset();
    qFields.reset();
    TR.reset();
    DB.reset();
}

void TForm1::btnBrowseClick()
{
    if (OpenDialog1->Execute())
        Edit1->setText(OpenDialog1->FileName);
}

void TForm1::btnCheckClick()
{
    SummaryLabel summary(lCount);
    CheckListItems candidates(lbTables);
    nullcheck::windowlogic::scanCatalogue(*DB, *TR, *qFields, *qTables, Edit1->text().toStdString(), summary, candidates);
}

void TForm1::btnStartClick()
{
    const RunLock lock(btnCheck, btnStart);
    CheckListItems candidates(lbTables);
    WindowRunView view(Log, lTableName);
    nullcheck::windowlogic::startChecking(*DB, *qFields, *Q, candidates, view);
}

void TForm1::btnStopClick()
{
    nullcheck::windowlogic::stopChecking();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing during a run: the run goes on with the window shown, and the
    // application ends when it returns. Until then every event loop that
    // starts, such as the closing box's, returns at once.
    if (!btnStart->isEnabled()) {
        event->ignore();
        QCoreApplication::exit(0);
        return;
    }
    QWidget::closeEvent(event);
}
