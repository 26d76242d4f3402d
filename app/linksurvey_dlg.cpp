#include "app/linksurvey_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <memory>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "check/catalogue.h"

CLinkSurveyDlg::CLinkSurveyDlg(FrontEndServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), runner_(*this, services_.makeEnvironment) {
    setObjectName("IDD_LINKSURVEY_DIALOG");
    setWindowTitle(QStringLiteral("用户环境检测"));
    // A top-level window of its own with a minimize box; no maximize box, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    BuildControls();
}

CLinkSurveyDlg::~CLinkSurveyDlg() {
    // Nothing may post to a half-destroyed dialog.
    runner_.RequestStop();
    runner_.Wait();
}

void CLinkSurveyDlg::BuildControls() {
    const DialogUnits du(font());

    m_listLog = new QListWidget(this);
    m_listLog->setObjectName("IDC_LIST_LOG");
    m_listLog->setGeometry(du.Rect(7, 7, 306, 154));
    m_listLog->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listLog->setTextElideMode(Qt::ElideNone);
    m_listLog->setUniformItemSizes(true);
    connect(m_listLog, &QListWidget::itemSelectionChanged, this,
            &CLinkSurveyDlg::OnLbnSelchangeLog);

    m_btnRecheck = new QPushButton(QStringLiteral("重新检查"), this);
    m_btnRecheck->setObjectName("IDC_BTN_RECHECK");
    m_btnRecheck->setGeometry(du.Rect(64, 171, 50, 14));
    connect(m_btnRecheck, &QPushButton::clicked, this, &CLinkSurveyDlg::OnBnClickedRecheck);

    m_btnClose = new QPushButton(QStringLiteral("关闭"), this);
    m_btnClose->setObjectName("IDC_BTN_CLOSE");
    m_btnClose->setGeometry(du.Rect(183, 171, 50, 14));
    connect(m_btnClose, &QPushButton::clicked, this, &CLinkSurveyDlg::OnBnClickedClose);

    // Neither button is a default button: Enter must never press one that lacks the focus.
    for (QPushButton* button : {m_btnRecheck, m_btnClose}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setTabOrder(m_listLog, m_btnRecheck);
    setTabOrder(m_btnRecheck, m_btnClose);
    m_listLog->setFocus();

    setFixedSize(du.Size(320, 207));
}

void CLinkSurveyDlg::OnInitDialog() {
    if (services_.prepareUpnp)
        services_.prepareUpnp();
    // Seeded before the run starts, so no draw can come before the seed.
    SeedRandomFromTickCount();
    runner_.Start();  // a thread that cannot start leaves "重新检查" enabled to try again
}

void CLinkSurveyDlg::PostCheckMessage(platform::MessageText text, int packed) {
    // The holder frees the text also when the call is never delivered (a deleted dialog).
    auto holder = std::make_shared<platform::MessageText>(std::move(text));
    QMetaObject::invokeMethod(
        this, [this, holder, packed] { OnCheckMessage(std::move(*holder), packed); },
        Qt::QueuedConnection);
}

void CLinkSurveyDlg::PostConnectionType(int type) {
    QMetaObject::invokeMethod(
        this, [this, type] { OnConnectionType(type); }, Qt::QueuedConnection);
}

void CLinkSurveyDlg::PostRecheckEnabled(bool enabled) {
    QMetaObject::invokeMethod(
        this, [this, enabled] { m_btnRecheck->setEnabled(enabled); }, Qt::QueuedConnection);
}

void CLinkSurveyDlg::OnCheckMessage(platform::MessageText text, int packed) {
    if (!Flags().m_bRunning)
        return;  // closing: the log no longer changes
    const QString line = QString::fromUtf8(text.get());
    const int n = m_listLog->count();
    QListWidgetItem* item;
    if ((packed & 1) != 0 || n == 0) {
        m_listLog->addItem(line);
        item = m_listLog->item(n);
    } else {
        item = m_listLog->item(n - 1);
        item->setText(item->text() + line);
    }
    if (m_bAutoScroll)
        m_listLog->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

int CLinkSurveyDlg::OnConnectionType(int type) {
    return ::OnConnectionType(Flags(), type);
}

void CLinkSurveyDlg::OnBnClickedRecheck() {
    if (Flags().m_bChecking)
        return;
    m_listLog->clear();
    runner_.Start();
}

// The log follows new lines unless the user has selected an earlier line to read it; it
// follows again once they select the last line or nothing.
void CLinkSurveyDlg::OnLbnSelchangeLog() {
    const QList<QListWidgetItem*> selected = m_listLog->selectedItems();
    m_bAutoScroll =
        selected.isEmpty() || m_listLog->row(selected.first()) == m_listLog->count() - 1;
}

void CLinkSurveyDlg::OnAboutBox() {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
}

void CLinkSurveyDlg::FillContextMenu(QMenu& menu) {
    menu.setSeparatorsCollapsible(false);
    menu.addAction(QStringLiteral("最小化(&N)"), this, &QWidget::showMinimized);
    menu.addAction(QStringLiteral("关闭(&C)"), this, &QWidget::close);
    const std::string_view strAboutMenu = catalogue::Text(catalogue::kAboutMenu);
    if (strAboutMenu.empty())
        return;
    menu.addSeparator();
    QAction* about = menu.addAction(
        QString::fromUtf8(strAboutMenu.data(), static_cast<qsizetype>(strAboutMenu.size())));
    about->setObjectName("IDM_ABOUTBOX");
    connect(about, &QAction::triggered, this, &CLinkSurveyDlg::OnAboutBox);
}

void CLinkSurveyDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    FillContextMenu(menu);
    menu.exec(event->globalPos());
}

void CLinkSurveyDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // There is no default button: Enter presses the button that has the focus, as
            // Space does, and does nothing anywhere else.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button != nullptr && button->isEnabled()) {
                button->click();
            }
            event->accept();
            return;
        case Qt::Key_F1:
            event->accept();
            OnAboutBox();
            return;
        default:
            QDialog::keyPressEvent(event);  // Esc: reject(), which closes
    }
}

void CLinkSurveyDlg::reject() {
    close();
}

bool CLinkSurveyDlg::StopAndWait() {
    if (closing_)
        return false;
    closing_ = true;
    runner_.RequestStop();
    hide();
    // Let the window vanish now: the wait below may last as long as a probe with its
    // retries. The check thread never waits for this thread, so the wait always ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    runner_.Wait();
    return true;
}

void CLinkSurveyDlg::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!StopAndWait())
        return;
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    done(QDialog::Rejected);
}

void CLinkSurveyDlg::OnBnClickedClose() {
    if (!StopAndWait())
        return;
    // Released here too: its listener thread is joined rather than left to process exit.
    if (services_.releaseUpnp)
        services_.releaseUpnp();
    done(QDialog::Accepted);
}
