/*
 * A plain container widget whose constructor sets its frame style.
 */
#pragma once

#include <QFrame>

class TPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TPanel(QWidget *parent);
};
