/*
 * Builds the fixed-size About dialog: an icon, two plain-text labels and a default button that
 * accepts, all placed in dialog units taken from the dialog's own font.
 */
#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("IDD_ABOUTBOX");
    setWindowTitle(QStringLiteral("关于 LinkSurvey"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    // Made after setFont, so the units follow the dialog font rather than the parent's.
    const DialogUnits du(font());

    auto* icon = new QLabel(this);
    const QRect iconRect = du.Rect(11, 17, 20, 20);
    icon->setGeometry(iconRect);
    // The pixmap is capped at 32 by 32 pixels even when the units make the label larger.
    icon->setPixmap(AppIcon().pixmap(iconRect.size().boundedTo(QSize(32, 32))));

    auto* product = new QLabel(QStringLiteral("LinkSurvey 1.0 版"), this);
    product->setTextFormat(Qt::PlainText);
    product->setGeometry(du.Rect(40, 10, 119, 8));

    auto* purpose = new QLabel(QStringLiteral("用户网络环境检测工具"), this);
    purpose->setTextFormat(Qt::PlainText);
    purpose->setGeometry(du.Rect(40, 25, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName("IDOK");
    ok->setGeometry(du.Rect(178, 7, 50, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.Size(235, 55));
}
