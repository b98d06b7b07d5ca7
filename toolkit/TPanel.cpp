/*
 * A QFrame that gives itself a raised panel border when constructed.
 */
#include "toolkit/TPanel.h"

TPanel::TPanel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}
