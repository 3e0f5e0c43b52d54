#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractListModel>
#include <QString>
#include <QWidget>

class QLineEdit;
class QListView;

namespace wendlow::platform::qt {

// The items of a simple combo box's list: plain texts, one row each.
class StringListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QString& at(int row) const { return m_items[static_cast<size_t>(row)]; }
    int count() const { return static_cast<int>(m_items.size()); }
    int append(QString text);
    void append(std::vector<QString> texts);
    void clear();

private:
    std::vector<QString> m_items;
};

// An editable text field above an always visible list, the list neither sorted nor filtered.
// Typing in the field selects the first item that starts with the typed text, without regard
// to case; with tens of thousands of items that is how a user finds one. A selection change
// made by the user (a click, the arrow keys, typing) emits selChange; one made by the program
// does not.
class SimpleComboBox : public QWidget {
    Q_OBJECT
public:
    explicit SimpleComboBox(QWidget* parent = nullptr);

    int addString(const QString& text);
    // Many items at once: the list lays itself out once instead of once per item.
    void addStrings(std::vector<QString> texts);
    void resetContent();
    int count() const { return m_model->count(); }
    QString lbText(int row) const { return m_model->at(row); }

    // -1 when nothing is selected.
    int curSel() const;
    void setCurSel(int row);
    // Selects the first item starting with prefix (case ignored) and returns its row, or -1.
    int selectString(const QString& prefix);

    QLineEdit* edit() const { return m_edit; }
    QListView* list() const { return m_list; }

signals:
    void selChange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectByUser(int row, bool copyText);
    void onTextEdited(const QString& text);

    QLineEdit* m_edit;
    QListView* m_list;
    StringListModel* m_model;
    bool m_programmatic = false;
};

// A progress bar with the full signed 32-bit range. Setting the range or the position only
// marks the bar for painting; it is painted with the next paint of the window, so that an
// operation may set it on every step at almost no cost.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    void setRange32(int32_t lower, int32_t upper);
    void setPos(int32_t position);
    int32_t lower() const { return m_lower; }
    int32_t upper() const { return m_upper; }
    int32_t pos() const { return m_position; }

    // The filled share of the bar, 0 to 1, as it is drawn.
    double fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t m_lower = 0;
    int32_t m_upper = 100;
    int32_t m_position = 0;
};

} // namespace wendlow::platform::qt
