#pragma once

#include <QListWidget>
#include <QStringList>

// A list of lines that the user reads, not edits.
class TListBox : public QListWidget
{
    Q_OBJECT

public:
    explicit TListBox(QWidget *parent);

    void SetItems(const QStringList &items);
    QStringList Items() const;
    void SetVisible(bool visible) { setVisible(visible); }
    bool Visible() const { return !isHidden(); }
};
