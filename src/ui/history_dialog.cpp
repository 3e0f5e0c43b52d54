/*
 * Lists the loaded set's changes, newest first, and passes the chosen one to the main window,
 * which does the taking back. The dialog keeps no history of its own: it asks the owner for it
 * each time it builds rows or sets the button. Filling the list also fills m_numbers, through
 * which the handlers get from a selected row to its change. After a take-back both are rebuilt,
 * because rows and states may have changed. The free functions turn sources and times into text,
 * and the menu commands use the source name too.
 */
#include "history_dialog.h"

#include <chrono>
#include <filesystem>

#include "history/set_history.h"
#include "main_dialog.h"
#include "platform/message_box.h"
#include "res/resource_ids.h"

using namespace wendlow;

namespace {

// How many characters of a source the list shows before it shortens it.
constexpr size_t kSourceChars = 32;

// An undo also names the change it took back, such as "Undo of 12". A kind without a case here
// gives an empty cell.
std::string kindText(const history::Change& change) {
    switch (change.kind) {
    case history::ChangeKind::Import:
        return "Import";
    case history::ChangeKind::ImportAll:
        return "Import of all";
    case history::ChangeKind::ImportMatching:
        return "Mod folder";
    case history::ChangeKind::FolderImport:
        return "Folder import";
    case history::ChangeKind::Undo:
        return "Undo of " + std::to_string(change.takesBack);
    case history::ChangeKind::Restore:
        return "Restore";
    }
    return {};
}

std::string twoDigits(long value) {
    std::string text = std::to_string(value);
    if (value < 10)
        text.insert(text.begin(), '0');
    return text;
}

// In UTF-8 the later bytes of a character have the top bits 10. In the pair C3 A9, A9 passes this
// test and C3 does not.
bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string historySourceName(const std::string& source) {
    // Going through u8string makes the path read the bytes as UTF-8, whatever the system's narrow
    // encoding is.
    const std::filesystem::path path(std::u8string(source.begin(), source.end()));
    // A folder written with a slash at its end has no filename, so "mods/big/" takes the parent's
    // and gives "big". A bare root has no name either way and comes back unchanged.
    const std::u8string name =
        (path.has_filename() ? path.filename() : path.parent_path().filename()).u8string();
    return name.empty() ? source : std::string(name.begin(), name.end());
}

// Lengths are counted in bytes. A limit of 5 or less is too small for the gap and something around
// it, so the path then comes back whole.
std::string shortenedInTheMiddle(const std::string& path, size_t most) {
    constexpr std::string_view kGap = "...";
    if (path.size() <= most || most <= kGap.size() + 2)
        return path;
    // With a limit of 32 and a path of 40 bytes, head is 14 and tail is 40 - 15 = 25: 14 + 3 + 15
    // = 32. The loops below only drop bytes, so the result can get shorter but not longer.
    size_t head = (most - kGap.size()) / 2;
    size_t tail = path.size() - (most - kGap.size() - head);
    // A character of several bytes stays whole on either side of the gap.
    while (head > 0 && continuationByte(path[head]))
        --head;
    while (tail < path.size() && continuationByte(path[tail]))
        ++tail;
    return path.substr(0, head) + std::string(kGap) + path.substr(tail);
}

std::string historyTimeText(int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds{seconds}};
    // floor rounds down before 1970 as well, so the clock part is never negative: -1 gives
    // 1969-12-31 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return std::to_string(static_cast<int>(date.year())) + "-" +
           twoDigits(static_cast<long>(static_cast<unsigned>(date.month()))) + "-" +
           twoDigits(static_cast<long>(static_cast<unsigned>(date.day()))) + " " +
           twoDigits(clock.hours().count()) + ":" + twoDigits(clock.minutes().count()) + ":" +
           twoDigits(static_cast<long>(clock.seconds().count())) + " UTC";
}

const platform::MessageMapEntry<CHistoryDlg> CHistoryDlg::kMessageMap[] = {
    {platform::Event::Clicked, res::kIdcTakeBack, &CHistoryDlg::onTakeBack},
    {platform::Event::SelChange, res::kIdcHistoryList, &CHistoryDlg::onSelChange},
};

CHistoryDlg::CHistoryDlg(CWendlowDlg& owner) : Dialog(res::kIddHistory, &owner), m_owner(owner) {
    setMessageMap<CHistoryDlg>(kMessageMap);
}

void CHistoryDlg::doDataExchange() {
    bindControl(res::kIdcHistoryList, m_list);
    bindControl(res::kIdcTakeBack, m_takeBack);
    bindControl(platform::kIdCancel, m_close);
}

bool CHistoryDlg::onInitDialog() {
    Dialog::onInitDialog();
    // No row is meant to match 0, so the selection is left to the lines below.
    fill(0);
    // The newest change is the one most often taken back.
    if (m_list.count() > 0)
        m_list.setCurSel(0);
    updateTakeBack();
    return true;
}

std::vector<std::vector<std::string>> CHistoryDlg::rows() const {
    std::vector<std::vector<std::string>> rows;
    const history::SetHistory* opened = m_owner.loadedHistory();
    if (!opened)
        return rows;
    const history::HistoryModel& model = opened->model;
    const std::vector<history::Change>& changes = model.changes();
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        std::string state;
        // The last state is for a change that is not in effect though no other change took it
        // back; takenBackBy gives 0 for it.
        if (model.inEffect(it->number))
            state = "In effect";
        else if (const int64_t by = model.takenBackBy(it->number))
            state = "Taken back by " + std::to_string(by);
        else
            state = "Not in effect";
        // The number must stay first and in plain digits, because fill() parses it back out of
        // this cell.
        rows.push_back({std::to_string(it->number), historyTimeText(it->time), kindText(*it),
                        shortenedInTheMiddle(it->source, kSourceChars),
                        std::to_string(it->entries.size()), state});
    }
    return rows;
}

// m_numbers comes from the same rows as the list, which keeps row i and m_numbers[i] on the same
// change.
void CHistoryDlg::fill(int64_t selectNumber) {
    const std::vector<std::vector<std::string>> shown = rows();
    m_numbers.clear();
    for (const std::vector<std::string>& row : shown)
        m_numbers.push_back(std::stoll(row[0]));
    m_list.setRows(shown);
    for (size_t row = 0; row < m_numbers.size(); ++row)
        if (m_numbers[row] == selectNumber)
            m_list.setCurSel(static_cast<int>(row));
}

void CHistoryDlg::onTakeBack() {
    const int row = m_list.curSel();
    if (row < 0 || static_cast<size_t>(row) >= m_numbers.size()) {
        platform::messageBox(this, "Choose a change in the list first.");
        return;
    }
    // Kept as a change number because row positions can shift when the list is filled again.
    const int64_t number = m_numbers[static_cast<size_t>(row)];
    // The work runs in the main window; this one takes no input meanwhile.
    for (platform::Control* control :
         std::initializer_list<platform::Control*>{&m_list, &m_takeBack, &m_close})
        control->enable(false);
    m_owner.takeBackChange(number, this);
    for (platform::Control* control :
         std::initializer_list<platform::Control*>{&m_list, &m_takeBack, &m_close})
        control->enable(true);
    // Runs whatever takeBackChange returned, since even a refusal can end with the history
    // forgotten and the list empty.
    fill(number);
    updateTakeBack();
    m_list.setFocus();
}

void CHistoryDlg::onSelChange() {
    updateTakeBack();
}

void CHistoryDlg::updateTakeBack() {
    const int row = m_list.curSel();
    const history::SetHistory* opened = m_owner.loadedHistory();
    // The range tests come before the lookup in m_numbers, so an empty list or no selection just
    // greys the button.
    m_takeBack.enable(opened && row >= 0 && static_cast<size_t>(row) < m_numbers.size() &&
                      opened->model.inEffect(m_numbers[static_cast<size_t>(row)]));
}
