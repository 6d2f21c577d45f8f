#pragma once

// The WeChat account picker shown inside the WeChat container before a new
// instance starts: one card per account remembered on this computer
// (picture, nickname, running number, remove icon), "添加新账号" and "取消".

#include "chatclient/ChatClientHelpers.h"

#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;
class QScrollArea;
class QVBoxLayout;

class TSelWXFrm : public QFrame {
    Q_OBJECT
public:
    // Results: isshowing 0 while open, 1 new account, 2 account chosen, -1
    // cancelled; iType 0 none, 1 new account, 2 remembered account.
    int isshowing = 0;
    int iType = 0;
    QString sWXCode;
    QString WxNickName;
    QString WxImgpath;

    // The wxids of the cards, in order, and each card's number-label id.
    QStringList LabList;
    QStringList guidList;

    explicit TSelWXFrm(QWidget* parent);

    // Fills the cards from the accounts under WeChatFilesPath, less those
    // listed in WxConfigPath/ClearWXNo.txt, and shows the picker.
    void ShowPicker();

    // One card; nothing when the wxid has one already.
    void addCard(const QString& pictureFile, const QString& nickName, const QString& wxid);

    void chooseAccount(const QString& wxid);
    void chooseNewAccount();
    void cancel();
    // Hides the account until it signs in again, and renumbers the cards.
    void removeAccount(const QString& wxid);

    // The cards shown, in order.
    QList<QWidget*> cards() const;
    // The number shown on the card of `wxid`; "" when it has none.
    QString numberOf(const QString& wxid) const;

Q_SIGNALS:
    // A choice, "添加新账号" or "取消" closed the picker.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish(int result);
    QWidget* cardOf(const QString& wxid) const;
    void renumber();

    wxaccpathArry accounts_;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};
