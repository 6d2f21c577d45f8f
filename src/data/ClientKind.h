#pragma once

// The kinds of chat client the panel docks beside and sends into.
//
// The values are the numbers of the client table's "Kind" column
// (FlookupDM's ChatAppTable), which the send-key table's "Code" and the
// docking switches' habit keys ("SorptionApp_29") use as well. A kind
// becomes a number only where such a row or key is read or written; a
// number no enumerator names (a row added to a table) stays a kind that
// nothing is done for.

#include <QString>

enum class ClientKind : int {
    None = 0,
    AliWangWang = 11,     // 阿里旺旺
    Qianniu = 12,         // 千牛
    DingTalk = 13,        // 钉钉
    AliWangWangQt = 14,   // QT版阿里旺旺; docks by AliWangWang's switch
    Ali1688 = 15,         // QT版1688
    QiDian = 20,          // 企点
    QQ = 21,              // QQ and TIM
    WeChatAssistant = 22, // the WeChat customer-service assistant (客服小助手)
    // 23 to 27: kinds without a client row that take the CF_HTML paste.
    CfHtml23 = 23,
    CfHtml24 = 24,
    CfHtml25 = 25,
    CfHtml26 = 26,
    CfHtml27 = 27,
    WeCom = 28,           // 企业微信
    WeChat = 29,          // 微信
    Pinduoduo = 30,       // 拼多多工作台
    CommaList = 31,       // no client row: replies go as a comma list
    Knock = 32,
    DongDong = 40,        // 京东咚咚
    Jingmai = 41,         // 京东京麦
    Feishu = 50,          // 飞书
    Doudian = 60,         // 抖店 (飞鸽)
    Zhaocaimao = 70,      // 58招财猫
    BossZhipin = 80,      // Boss直聘
    Kuaishou = 81,        // 快手小店
    Chrome = 90,          // 谷歌浏览器
    WeComConsult = 96,    // WeCom's customer-consult window
    WeComConsult2 = 97,   // its stand-alone window
    WeComContainer = 98,  // our WeCom container (企业微信多开); docks by WeCom's switch
    WeChatContainer = 99, // our WeChat container (微信多开); docks by WeChat's switch
    Universal = 100,      // any window (万能吸附)
};

// The kind's number, for a table row, a habit key or a log line.
constexpr int ClientKindNumber(ClientKind kind)
{
    return static_cast<int>(kind);
}

// The kind a table row's number stands for.
constexpr ClientKind ClientKindFromNumber(int number)
{
    return static_cast<ClientKind>(number);
}

// The number as decimal text ("29").
inline QString ClientKindText(ClientKind kind)
{
    return QString::number(ClientKindNumber(kind));
}

// The clients of which the program starts extra instances and holds them in
// its containers. A numbering of its own (the helper launcher's mode
// argument, "1" or "2"), not that of ClientKind.
enum class InstanceKind : int {
    WeChat = 1,
    WeCom = 2,
};
