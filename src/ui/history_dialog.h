#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/dialog.h"

class CWendlowDlg;

// The History dialog: the loaded set's changes, newest first, and Take Back for the one
// selected. Enter takes back, Esc and Close close it.
class CHistoryDlg : public wendlow::platform::Dialog {
public:
    explicit CHistoryDlg(CWendlowDlg& owner);

    // Each change as a row: number, time, kind, source, entries, and whether it is in effect.
    std::vector<std::vector<std::string>> rows() const;

protected:
    void doDataExchange() override;
    bool onInitDialog() override;

private:
    void onTakeBack();
    void onSelChange();
    // Take Back is grey unless the selected change is in effect: there is nothing else to take
    // back.
    void updateTakeBack();
    // Fills the list from the history and selects the change of that number, if it is there.
    void fill(int64_t selectNumber);

    static const wendlow::platform::MessageMapEntry<CHistoryDlg> kMessageMap[];

    CWendlowDlg& m_owner;
    wendlow::platform::ListView m_list;
    wendlow::platform::Button m_takeBack;
    wendlow::platform::Button m_close;
    // The change number of each row.
    std::vector<int64_t> m_numbers;
};

// A change's source as the dialog names it: the file's or the folder's own name.
std::string historySourceName(const std::string& source);
// A path no longer than most characters, shortened in the middle where it is longer.
std::string shortenedInTheMiddle(const std::string& path, size_t most);
// A change's time as the dialog shows it: "2026-12-17 14:05:09 UTC".
std::string historyTimeText(int64_t seconds);
