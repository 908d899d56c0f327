// The file-open dialog of the browse button.
#pragma once

#include <QFileDialog>

class TOpenDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget* parent);

    // Shows the dialog with the last confirmed choice and its filter; a
    // confirmed choice replaces both, a cancelled dialog changes neither.
    bool Execute();

    // The full path of the last confirmed choice; empty until then.
    QString FileName;
    // The filter entry of that choice, counted from 1.
    int FilterIndex = 1;
};
