#include "Frmmaintamsel.h"

#include "Logger.h"

#include <QLabel>
#include <QVBoxLayout>

TFrmmaintamsel* Frmmaintamsel = nullptr;

TFrmmaintamsel::TFrmmaintamsel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TFrmmaintamsel"));
    setWindowTitle(QStringLiteral("Velquora"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Velquora"), this));
    resize(320, 600);
}

TFrmmaintamsel::~TFrmmaintamsel()
{
    if (Frmmaintamsel == this)
        Frmmaintamsel = nullptr;
}

void TFrmmaintamsel::activateFromSecondStart()
{
    WriteLog(QStringLiteral("activated by a second start"));
    if (!isVisible())
        show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    Q_EMIT activatedBySecondStart();
}
