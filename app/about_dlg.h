#pragma once

#include <QDialog>

// The About box: the icon, the product and version, what the tool is for, and "确定".
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
