#include "window/open_dialog.h"

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("OpenDialog1"));
    // Qt's own dialog rather than the desktop's, the same everywhere.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    // One file, which need not exist: a typed name is taken as it is.
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({QStringLiteral("Interbase databases (*.gdb)"), QStringLiteral("Any file (*.*)")});
    setDefaultSuffix(QStringLiteral("gdb"));
}

bool TOpenDialog::Execute()
{
    const QStringList filters = nameFilters();
    selectNameFilter(filters.value(FilterIndex - 1));
    selectFile(FileName);
    if (exec() != QDialog::Accepted)
        return false;
    FileName = selectedFiles().value(0);
    FilterIndex = static_cast<int>(filters.indexOf(selectedNameFilter())) + 1;
    return true;
}
