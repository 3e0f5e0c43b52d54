#include "widgets.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace wendlow::platform::qt {

int StringListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant StringListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return at(index.row());
    return {};
}

int StringListModel::append(QString text) {
    int row = count();
    beginInsertRows({}, row, row);
    m_items.push_back(std::move(text));
    endInsertRows();
    return row;
}

void StringListModel::append(std::vector<QString> texts) {
    if (texts.empty())
        return;
    int first = count();
    beginInsertRows({}, first, first + static_cast<int>(texts.size()) - 1);
    if (m_items.empty())
        m_items = std::move(texts);
    else
        m_items.insert(m_items.end(), std::make_move_iterator(texts.begin()),
                       std::make_move_iterator(texts.end()));
    endInsertRows();
}

void StringListModel::clear() {
    beginResetModel();
    m_items.clear();
    endResetModel();
}

SimpleComboBox::SimpleComboBox(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_list(new QListView(this)),
      m_model(new StringListModel(this)) {
    m_list->setModel(m_model);
    // Every row is one line of the same font: the list need not measure 36227 rows to scroll.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As in the desktop's own simple combo box, the keyboard focus stays in the text field and
    // the arrow keys move through the list from there.
    m_list->setFocusPolicy(Qt::ClickFocus);
    m_list->setFocusProxy(m_edit);
    setFocusProxy(m_edit);
    setFocusPolicy(Qt::StrongFocus);
    m_edit->installEventFilter(this);

    connect(m_edit, &QLineEdit::textEdited, this, &SimpleComboBox::onTextEdited);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_programmatic && current.isValid())
                    selectByUser(current.row(), true);
            });
}

int SimpleComboBox::addString(const QString& text) {
    return m_model->append(text);
}

void SimpleComboBox::addStrings(std::vector<QString> texts) {
    m_model->append(std::move(texts));
}

void SimpleComboBox::resetContent() {
    m_programmatic = true;
    m_model->clear();
    m_edit->clear();
    m_programmatic = false;
}

int SimpleComboBox::curSel() const {
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void SimpleComboBox::setCurSel(int row) {
    m_programmatic = true;
    if (row < 0 || row >= count()) {
        m_list->selectionModel()->clear();
    } else {
        QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
        m_edit->setText(lbText(row));
    }
    m_programmatic = false;
}

int SimpleComboBox::selectString(const QString& prefix) {
    for (int row = 0; row < count(); ++row) {
        if (m_model->at(row).startsWith(prefix, Qt::CaseInsensitive))
            return row;
    }
    return -1;
}

void SimpleComboBox::selectByUser(int row, bool copyText) {
    m_programmatic = true;
    QModelIndex index = m_model->index(row);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_list->scrollTo(index);
    if (copyText)
        m_edit->setText(lbText(row));
    m_programmatic = false;
    emit selChange();
}

void SimpleComboBox::onTextEdited(const QString& text) {
    if (text.isEmpty())
        return;
    int row = selectString(text);
    // The typed text stays as typed; only the list follows it. Text that starts no item
    // leaves no item selected, so that nothing acts on an item the field does not name; no
    // item was chosen, so that emits no selChange.
    if (row < 0) {
        if (curSel() >= 0) {
            m_programmatic = true;
            m_list->selectionModel()->clear();
            m_programmatic = false;
        }
    } else if (row != curSel()) {
        selectByUser(row, false);
    }
}

void SimpleComboBox::resizeEvent(QResizeEvent*) {
    int editHeight = std::min(m_edit->sizeHint().height(), height());
    m_edit->setGeometry(0, 0, width(), editHeight);
    m_list->setGeometry(0, editHeight, width(), std::max(0, height() - editHeight));
}

bool SimpleComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            if (count() == 0)
                return true;
            int step = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down
                           ? 1
                           : std::max(1, m_list->viewport()->height() /
                                             std::max(1, m_list->sizeHintForRow(0)));
            bool up = key->key() == Qt::Key_Up || key->key() == Qt::Key_PageUp;
            int row = curSel() < 0 ? 0 : curSel() + (up ? -step : step);
            row = std::clamp(row, 0, count() - 1);
            if (row != curSel())
                selectByUser(row, true);
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ProgressBar::setRange32(int32_t lower, int32_t upper) {
    m_lower = lower;
    m_upper = upper;
    update();
}

void ProgressBar::setPos(int32_t position) {
    if (position == m_position)
        return;
    m_position = position;
    update();
}

double ProgressBar::fraction() const {
    int64_t span = static_cast<int64_t>(m_upper) - m_lower;
    if (span <= 0)
        return 0.0;
    int64_t done = std::clamp<int64_t>(static_cast<int64_t>(m_position) - m_lower, 0, span);
    return static_cast<double>(done) / static_cast<double>(span);
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    option.initFrom(this);
    // Without this flag the style lays the bar on its side: the chunk fills the whole width and
    // grows upward, so that a 20-pixel-high bar looks full almost at once.
    option.state |= QStyle::State_Horizontal;
    // The style draws in int steps; a fixed scale keeps 32-bit ranges exact enough for pixels.
    constexpr int kSteps = 1 << 20;
    option.minimum = 0;
    option.maximum = kSteps;
    option.progress = static_cast<int>(fraction() * kSteps);
    option.textVisible = false;
    QStyleOptionProgressBar part = option;
    part.rect = style()->subElementRect(QStyle::SE_ProgressBarGroove, &option, this);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &part, &painter, this);
    // Some styles draw a chunk of no width as a line; an empty bar is only its groove.
    if (option.progress > 0) {
        part.rect = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        style()->drawControl(QStyle::CE_ProgressBarContents, &part, &painter, this);
    }
}

} // namespace wendlow::platform::qt
