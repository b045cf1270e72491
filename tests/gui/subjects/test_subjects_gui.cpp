// The selection dialogs, the Add Subject dialog, the Subjects page and the
// subject and target operations, in process.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dirdlg.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/srchctrl.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "activeObject.h"
#include "addSubjectDialog.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "kvListModel.h"
#include "kv_json.h"
#include "kv_output.h"
#include "listNotebook.h"
#include "queuePanel.h"
#include "selectActiveDialog.h"
#include "selectSubjectDialog.h"
#include "selectTargetDialog.h"
#include "subjectCommandLines.h"
#include "subjectCommands.h"
#include "subjectPanel.h"
#include "targetPanel.h"
#include "test_support.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

std::vector<std::unique_ptr<subjectObject>> makeSubjects(int n)
{
    std::vector<std::unique_ptr<subjectObject>> out;
    for (int i = 0; i < n; i++) {
        auto s = std::make_unique<subjectObject>();
        s->hostName = wxString::Format("host%d", i);
        s->hostUrl = wxString::Format("10.0.0.%d:3262/sub", i);
        s->hostOs = "lin";
        out.push_back(std::move(s));
    }
    return out;
}

// One tool's answer as the worker thread hands it to the page.
kvSubjectAnswer *subjectAnswer(const std::string &json, kvTool tool = kvToolExa)
{
    // The length passed counts the terminating NUL of the c_str buffer as well. A decode failure
    // is recorded as a test failure, but the function still goes on to build the answer.
    kv_json_obj *doc = nullptr;
    EXPECT_EQ(0, kv_json_obj_decode(&doc, json.c_str(), json.size() + 1));
    // The answer is returned as a raw pointer made with new. In these tests it goes straight to
    // applySubjectCache.
    auto *answer = new kvSubjectAnswer;
    answer->records = std::make_unique<kv_subject_map>();
    // Fills the answer's map with the decoded records for the given tool, which is kvToolExa
    // unless the caller names another.
    kv_subject_cache_load(doc, nullptr, tool, *answer->records);
    // The decoded document is freed right after the load, so the answer keeps only the map that
    // kv_subject_cache_load filled.
    kv_json_obj_free(&doc);
    return answer;
}

// The vector keeps ownership. The array holds only the addresses, in vector order, so clearing or
// resetting the vector leaves the array with stale entries.
wxArrayPtrVoid pointers(const std::vector<std::unique_ptr<subjectObject>> &objects)
{
    wxArrayPtrVoid out;
    for (auto &o : objects)
        out.Add(o.get());
    return out;
}

// Reads the text of column 0 of every row, top to bottom, as UTF-8. For the subject dialogs this
// is the os column, not the host name.
strings column0(wxListCtrl *list)
{
    strings out;
    for (int r = 0; r < list->GetItemCount(); r++)
        out.push_back(list->GetItemText(r).utf8_string());
    return out;
}

// GetColumn fills in only what the item's mask asks for, so the mask is set to wxLIST_MASK_TEXT
// first to get each heading's text.
strings headings(wxListCtrl *list)
{
    strings out;
    for (int c = 0; c < list->GetColumnCount(); c++) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(c, item);
        out.push_back(item.GetText().utf8_string());
    }
    return out;
}

// ">", ">>", "<", "<<" enabled?
std::vector<bool> buttonStates(selectDialog &d)
{
    // Each button is found among the dialog's children by its id. The fixed id order makes every
    // expected vector read as { ">", ">>", "<", "<<" }.
    std::vector<bool> out;
    for (int id : {selectDialog::idMoveRight, selectDialog::idMoveAllRight, selectDialog::idMoveLeft,
                   selectDialog::idMoveAllLeft})
        out.push_back(d.FindWindow(id)->IsEnabled());
    return out;
}

}  // namespace

// With one candidate and nothing selected, only ">>" can act: ">" needs a selected left row, and
// both "<" buttons need rows on the right.
TEST(selectDialogTest, OneCandidate)
{
    auto subjects = makeSubjects(1);
    selectSubjectDialog d(nullptr, wxID_ANY, pointers(subjects));
    EXPECT_EQ(d.GetTitle(), "Select Subject(s)");
    // Column 0 holds the host os, so the single row shows "lin" rather than "host0".
    EXPECT_EQ(column0(d.leftList()), strings{"lin"});
    EXPECT_EQ(buttonStates(d), (std::vector<bool>{false, true, false, false}));
    // With nothing moved to the right, the dialog's result is a cancel: an empty right list counts
    // as no choice.
    EXPECT_EQ(d.selectResult(), wxID_CANCEL);
}

TEST(selectDialogTest, MovesKeepListOrderAndAppend)
{
    auto subjects = makeSubjects(5);
    selectSubjectDialog d(nullptr, wxID_ANY, pointers(subjects));
    // Column 2 holds the url, the only text that differs between the rows that makeSubjects
    // builds.
    auto urls = [](wxListCtrl *list) {
        strings out;
        for (int r = 0; r < list->GetItemCount(); r++)
            out.push_back(list->GetItemText(r, 2).utf8_string());
        return out;
    };
    // rows 3 and 1 selected in that order arrive as 1, 3
    selectRow(d.leftList(), 3);
    selectRow(d.leftList(), 1);
    EXPECT_EQ(buttonStates(d), (std::vector<bool>{true, true, false, false}));
    // press acts as a click on the button with this id.
    press(d, selectDialog::idMoveRight);
    EXPECT_EQ(urls(d.rightList()), (strings{"10.0.0.1:3262/sub", "10.0.0.3:3262/sub"}));
    EXPECT_EQ(urls(d.leftList()), (strings{"10.0.0.0:3262/sub", "10.0.0.2:3262/sub", "10.0.0.4:3262/sub"}));
    // every selected row went: ">" is off until another left row is selected
    EXPECT_EQ(buttonStates(d), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(d.rightList()->GetSelectedItemCount(), 0);

    // a move into a list with rows appends after them
    selectRow(d.rightList(), 1);
    EXPECT_EQ(buttonStates(d), (std::vector<bool>{false, true, true, true}));
    press(d, selectDialog::idMoveLeft);
    EXPECT_EQ(urls(d.leftList()).back(), "10.0.0.3:3262/sub");
    // The left list now reads 0, 2, 4, 3 and the right list holds 1. ">>" appends all four after
    // 1, which gives 1, 0, 2, 4, 3.
    press(d, selectDialog::idMoveAllRight);
    EXPECT_EQ(urls(d.rightList()), (strings{"10.0.0.1:3262/sub", "10.0.0.0:3262/sub", "10.0.0.2:3262/sub",
                                            "10.0.0.4:3262/sub", "10.0.0.3:3262/sub"}));
    // Once the left list is empty, both ">" and ">>" turn off. "<" stays off because no right row
    // is selected after the move, and only "<<" remains on.
    EXPECT_EQ(buttonStates(d), (std::vector<bool>{false, false, false, true}));

    wxArrayPtrVoid chosen;
    // getChosen gives the objects of the right list in its row order, so the first entry is
    // subject 1 and the last is subject 3.
    d.getChosen(chosen);
    ASSERT_EQ(chosen.size(), 5u);
    EXPECT_EQ(chosen[0], subjects[1].get());
    EXPECT_EQ(chosen[4], subjects[3].get());
    // Rows on the right make the result OK.
    EXPECT_EQ(d.selectResult(), wxID_OK);
}

TEST(selectDialogTest, AllRightThenAllLeftRestoresOrder)
{
    auto subjects = makeSubjects(4);
    selectSubjectDialog d(nullptr, wxID_ANY, pointers(subjects));
    const strings before = column0(d.leftList());
    std::vector<void *> objects;
    for (int r = 0; r < d.leftList()->GetItemCount(); r++)
        objects.push_back(reinterpret_cast<void *>(d.leftList()->GetItemData(r)));
    press(d, selectDialog::idMoveAllRight);
    press(d, selectDialog::idMoveAllLeft);
    // "<<" empties the right list completely.
    EXPECT_EQ(d.rightList()->GetItemCount(), 0);
    // After a full move right and a full move back, every row holds the same object it held at the
    // start, in the same position.
    for (int r = 0; r < d.leftList()->GetItemCount(); r++)
        EXPECT_EQ(reinterpret_cast<void *>(d.leftList()->GetItemData(r)), objects[r]);
    // Everything went back to the left, so the result is a cancel again.
    EXPECT_EQ(d.selectResult(), wxID_CANCEL);
}

TEST(selectDialogTest, TitlesAndHeadingsOfTheSubjectAndTargetDialogs)
{
    auto subjects = makeSubjects(1);
    targetObject target;
    target.name = "sda";
    target.size = "1.00 MB";
    activeObject active;
    wxArrayPtrVoid targets, actives;
    targets.Add(&target);
    actives.Add(&active);
    // The target dialog and the active dialog share one set of four headings.
    const strings targetHeadings{"host name", "host url", "device name", "device size"};
    // Each case pairs a dialog of one kind with the title and headings it must show. The dialogs
    // are held through their common selectDialog base.
    struct {
        std::unique_ptr<selectDialog> dialog;
        const char *title;
        strings headings;
    } cases[] = {
        {std::make_unique<selectSubjectDialog>(nullptr, wxID_ANY, pointers(subjects)), "Select Subject(s)",
         {"host os", "host name", "host url", "subject edition", "subject version", "subject platform"}},
        {std::make_unique<selectTargetDialog>(nullptr, wxID_ANY, subjects[0].get(), targets), "Select Targets(s)",
         targetHeadings},
        {std::make_unique<selectActiveDialog>(nullptr, wxID_ANY, actives), "Select Targets(s)", targetHeadings},
    };
    // Both lists of each dialog must carry the same headings. Note that the active dialog uses the
    // same title as the target dialog.
    for (auto &c : cases) {
        EXPECT_EQ(c.dialog->GetTitle(), c.title);
        EXPECT_EQ(headings(c.dialog->leftList()), c.headings);
        EXPECT_EQ(headings(c.dialog->rightList()), c.headings);
    }
    // a target row names its subject
    auto *d = static_cast<selectTargetDialog *>(cases[1].dialog.get());
    EXPECT_EQ(d->leftList()->GetItemText(0, 1), "10.0.0.0:3262/sub");
    EXPECT_EQ(d->leftList()->GetItemText(0, 3), "1.00 MB");
}

// A window manager gives the (maximized) dialog its size only after the
// columns were fitted: a click past the texts of a row must still select it.
TEST(selectDialogTest, AClickAnywhereInARowHitsItAtAnyDialogSize)
{
    auto subjects = makeSubjects(3);
    selectSubjectDialog d(nullptr, wxID_ANY, pointers(subjects));
    d.Show();
    // The sizes grow, shrink and grow again, so fitting the columns must follow the size both
    // ways.
    for (const wxSize size : {wxSize(1400, 700), wxSize(900, 500), wxSize(1600, 800)}) {
        SCOPED_TRACE(size.x);
        d.SetSize(size);
        d.Layout();
        for (wxListCtrl *list : {d.leftList(), d.rightList()}) {
            // The list's width changes only after the new size has reached it. The wait lasts
            // until the list's client width is more than a third of the dialog width, e.g. more
            // than 466 pixels at a width of 1400.
            ASSERT_TRUE(WaitFor([&] { return list->GetClientSize().x > size.x / 3; }));
            int widths = 0;
            for (int c = 0; c < list->GetColumnCount(); c++)
                widths += list->GetColumnWidth(c);
            // The columns together must span at least the client width. Otherwise a blank band
            // would remain right of the last column, where a click would hit no row.
            EXPECT_GE(widths, list->GetClientSize().x);
        }
        wxListCtrl *left = d.leftList();
        wxRect row;
        // The rectangle of row 1 gives a vertical position inside that row for both hit tests.
        ASSERT_TRUE(left->GetItemRect(1, row));
        // the row under the first texts is the row under the right edge
        int flags = 0;
        // A point 4 pixels from the left edge, halfway down row 1, lies on the first column's
        // text.
        const long atTexts = left->HitTest(wxPoint(4, row.y + row.height / 2), flags);
        EXPECT_NE(atTexts, wxNOT_FOUND);
        // A point 4 pixels from the right edge of the client area, at the same height, must hit
        // the same row.
        EXPECT_EQ(left->HitTest(wxPoint(left->GetClientSize().x - 4, row.y + row.height / 2), flags), atTexts);
    }
    d.Hide();
}

TEST(selectDialogTest, ChooseReportsEmptyListsAndReturnsTheKeysOfTheChoiceInListOrder)
{
    auto subjects = makeSubjects(3);
    std::vector<subjectObject *> candidates;
    for (auto &s : subjects)
        candidates.push_back(s.get());
    // kv_choose builds its dialog through this factory from the candidates' addresses.
    auto make = [](const wxArrayPtrVoid &objects) {
        return std::make_unique<selectSubjectDialog>(nullptr, wxID_ANY, objects);
    };
    // The url of a subject is its key. The choice comes back as urls, not as pointers.
    auto key = [](const subjectObject &s) { return s.hostUrl.utf8_string(); };
    // Turns a key back into the record that currently carries it, and gives null once no record
    // does.
    auto find = [&](const std::string &url) -> subjectObject * {
        for (auto &s : subjects)
            if (s->hostUrl.utf8_string() == url)
                return s.get();
        return nullptr;
    };
    // no candidates: no dialog (the harness fails any unexpected one)
    EXPECT_TRUE(kv_choose(std::vector<subjectObject *>{}, key, find, "test", "failed on empty subject list", "subject",
                          make)
                    .empty());

    strings chosen;
    wxTEST_DIALOG(chosen = kv_choose(candidates, key, find, "test", "unused", "subject", make).keys(),
                  expectDialog<selectSubjectDialog>([](selectSubjectDialog *d) {
                      selectRow(d->leftList(), 2);
                      selectRow(d->leftList(), 0);
                      d->move(selectDialog::idMoveRight);
                      // Rows on the right make this OK, and kv_choose then reports their keys.
                      return d->selectResult();
                  }));
    EXPECT_EQ(chosen, (strings{"10.0.0.0:3262/sub", "10.0.0.2:3262/sub"}));

    // closing with rows on the right is a cancel
    wxTEST_DIALOG(chosen = kv_choose(candidates, key, find, "test", "unused", "subject", make).keys(),
                  expectDialog<selectSubjectDialog>([](selectSubjectDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      // The rows on the right are ignored because the dialog answers cancel.
                      return wxID_CANCEL;
                  }));
    EXPECT_TRUE(chosen.empty());

    // the records go while the dialog is open (an answer handled by its
    // event loop): moving rows still works from the texts taken when it
    // opened, and the choice comes back as keys
    wxTEST_DIALOG(chosen = kv_choose(candidates, key, find, "test", "unused", "subject", make).keys(),
                  expectDialog<selectSubjectDialog>([&](selectSubjectDialog *d) {
                      // Frees every record while the dialog still shows them.
                      subjects.clear();
                      d->move(selectDialog::idMoveAllRight);
                      // The moved rows still show "lin". The dialog draws from the texts it copied
                      // when it was built, not from the freed records.
                      EXPECT_EQ(column0(d->rightList()), (strings{"lin", "lin", "lin"}));
                      return d->selectResult();
                  }));
    // keys() needs no lookup, so all three urls come back even though no record remains to match
    // them.
    EXPECT_EQ(chosen.size(), 3u);
}

TEST(selectDialogTest, ChoiceGivesTheRecordsListedWhenAskedAndReportsTheOnesGone)
{
    auto subjects = makeSubjects(3);
    std::vector<subjectObject *> candidates;
    for (auto &s : subjects)
        candidates.push_back(s.get());
    auto make = [](const wxArrayPtrVoid &objects) {
        return std::make_unique<selectSubjectDialog>(nullptr, wxID_ANY, objects);
    };
    // Null entries are skipped, because the test resets one slot of the vector further down.
    auto find = [&](const std::string &url) -> subjectObject * {
        for (auto &s : subjects)
            if (s && s->hostUrl.utf8_string() == url)
                return s.get();
        return nullptr;
    };
    // The choice holds keys. Records are looked up only when live() is called.
    kv_chosen<subjectObject> chosen;
    wxTEST_DIALOG(chosen = kv_choose(
                      candidates, [](const subjectObject &s) { return s.hostUrl.utf8_string(); }, find, "onTest",
                      "unused", "subject", make),
                  expectDialog<selectSubjectDialog>([](selectSubjectDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }));
    ASSERT_EQ(chosen.keys().size(), 3u);
    // a later dialog's loop frees one record and lists another in its place
    const std::string gone = subjects[1]->hostUrl.utf8_string();
    // Frees the record of the middle subject, whose url was saved in gone for the expected report.
    subjects[1].reset();
    // A copy of subject 2 at a new address carries the same url, so looking up its key now finds
    // the copy, not the freed original.
    auto again = std::make_unique<subjectObject>(*subjects[2]);
    subjectObject *replaced = again.get();
    subjects[2] = std::move(again);
    // Collects the reports written while it exists, so the test can compare them.
    SyserrCapture reports;
    // live() looks up each chosen key with find. A found key gives the current pointer, and a
    // missing one gives a report naming the key, after which the walk goes on with the next key.
    const std::vector<subjectObject *> live = chosen.live();
    // Subject 0 is unchanged, subject 1 is missing, and subject 2 appears as its replacement copy.
    EXPECT_EQ(live, (std::vector<subjectObject *>{subjects[0].get(), replaced}));
    EXPECT_EQ(reports.messages(), strings{"subject no longer listed, skipped -- " + gone});
}

TEST(selectDialogTest, HeldObjectIsTakenOnlyWhileIdleAndFoundAgainByItsKey)
{
    auto subjects = makeSubjects(2);
    // Looks records up by their lock key, not by their url as the earlier tests do.
    auto find = [&](const std::string &key) -> subjectObject * {
        for (auto &s : subjects)
            if (s && s->lockKey().utf8_string() == key)
                return s.get();
        return nullptr;
    };
    // One row of the table below: what take is given, what happens to the record between take and
    // again, and the reports that must follow.
    struct heldCase {
        const char *name;
        bool selected;
        bool busyAtTake;
        int after;  // 0 unchanged, 1 replaced by an equal record, 2 gone, 3 busy
        bool taken;
        bool foundAgain;
        strings reports;
    };
    // Six cases: two refusals at take time, and four outcomes of again after a successful take.
    const std::vector<heldCase> cases = {
        {"nothing selected", false, false, 0, false, false, {"failed to get subject object"}},
        {"busy when taken", true, true, 0, false, false, {"subject object is busy"}},
        {"unchanged", true, false, 0, true, true, {}},
        {"listed again", true, false, 1, true, true, {}},
        {"gone", true, false, 2, true, false, {"subject no longer listed, skipped -- url"}},
        {"busy meanwhile", true, false, 3, true, false, {"subject object is busy"}},
    };
    for (const heldCase &c : cases) {
        // Each case starts from fresh records, because earlier cases reset or mark subjects[0].
        subjects = makeSubjects(2);
        // A busy mark of 1 at take time makes take refuse the record.
        subjects[0]->busy = c.busyAtTake ? 1 : 0;
        SyserrCapture reports;
        // The last argument turns a key into the text that ends a "no longer listed" report. Here
        // it always gives "url", so the "gone" case expects "subject no longer listed, skipped --
        // url".
        kv_held<subjectObject> held("subject", "onTest", find, [](const std::string &) { return std::string("url"); });
        // take(nullptr) stands for an empty selection and reports "failed to get subject object".
        const bool taken = held.take(c.selected ? subjects[0].get() : nullptr) != nullptr;
        EXPECT_EQ(taken, c.taken) << c.name;
        subjectObject *expected = subjects[0].get();
        // An equal copy at a new address: again must find the copy by its key.
        if (c.after == 1) {
            subjects[0] = std::make_unique<subjectObject>(*subjects[0]);
            expected = subjects[0].get();
        } else if (c.after == 2) {
            subjects[0].reset();
        } else if (c.after == 3) {
            // Marked busy after take: again refuses it with the busy report.
            subjects[0]->busy = 1;
        }
        // again is asked only after take succeeded, because the refusal cases never hold a key.
        if (taken) {
            subjectObject *again = held.again();
            EXPECT_EQ(again != nullptr, c.foundAgain) << c.name;
            if (c.foundAgain) {
                EXPECT_EQ(again, expected) << c.name;
            }
        }
        // The "unchanged" and "listed again" cases must report nothing at all.
        EXPECT_EQ(reports.messages(), c.reports) << c.name;
    }
}

TEST(addSubjectDialogTest, CheckSortsReachableFromUnreachable)
{
    // localPorts provides one address that accepts connections and one that refuses them.
    localPorts ports;
    addSubjectDialog d(nullptr);
    EXPECT_EQ(d.GetTitle(), "Add Subject(s)");
    // The dialog starts with port 3262 and path "sub". The path field is disabled.
    EXPECT_EQ(d.portField()->GetValue(), "3262");
    EXPECT_EQ(d.pathField()->GetValue(), "sub");
    EXPECT_FALSE(d.pathField()->IsEnabled());

    const std::string open = ports.openAddress(), refused = ports.refusedAddress();
    // The input holds the refused address, a blank line, the open address, the open address with
    // "/data", an old "--" line and one address below that line.
    d.addressList()->SetValue(refused + "\n\n" + open + "\n" + open + "/data\n-- old\n10.9.9.9\n");
    d.check();
    // Reachable lines come first. A "--" line then heads the unreachable ones.
    const std::string expected = open + "\n" + open + "/data\n-- failed to connect to host(s) listed below\n" +
                                 refused + "\n";
    EXPECT_EQ(d.addressList()->GetValue().utf8_string(), expected);
    // a second Check drops what stands below the "--" line
    d.check();
    // The second Check treats the new "--" line like the old one, so only the two reachable lines
    // remain.
    EXPECT_EQ(d.addressList()->GetValue().utf8_string(), open + "\n" + open + "/data\n");
    // A bare address gets the default path "/sub" appended. An address that names a path keeps its
    // own, as "/data" does.
    std::vector<wxString> added = d.addresses();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0], open + "/sub");
    EXPECT_EQ(added[1], open + "/data");
}

// ---- the pages and operations inside the running console

namespace {

// The kv_exa script answers by its whole argument string. Its cache lists h1 and "both". h1's
// targets include sdc with a pid and a mount path, which is the one mounted target, and the active
// list shows sdc on /m. Any other call gets "{}".
const char *kExa = R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"h1","address":"10.0.0.1","port":"3262","subject_type":"win"},
  {"hostname":"both","address":"10.0.0.9","port":"3262","subject_type":"lin"}]}' ;;
"cache --json -s 10.0.0.1:3262") echo '{"targets":[{"name":"sda","block_count":"2048","block_size":512},
  {"name":"sdb","block_count":"2048","block_size":512},
  {"name":"sdc","block_count":"1","block_size":512,"pid":"9","mount_path":"/m"}]}' ;;
"active --json") echo '{"subjects":[{"hostname":"h1","address":"10.0.0.1","port":"3262",
  "targets":[{"name":"sdc","pid":"9","mount_path":"/m"}]}]}' ;;
*) echo '{}' ;;
esac)";
// kv_ace lists only "both" and has no active targets. "both" therefore appears once for each tool.
const char *kAce = R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"both","address":"10.0.0.9","port":"3262"}]}' ;;
"active --json") echo '{"subjects":[]}' ;;
*) echo '{}' ;;
esac)";

// The console fixture with scripted tools. The subject page, its model and the tool calls are
// reached through the helpers below.
class consoleSubjectsTest : public fakeToolsConsole {
protected:
    // Installs the two scripts as the kv_exa and kv_ace tools before the console starts.
    void scripts() override
    {
        tools.script("kv_exa", kExa);
        tools.script("kv_ace", kAce);
    }
    void started() override
    {
        // Three rows are expected: h1 and "both" from kv_exa, plus "both" again from kv_ace. Idle
        // means no queued query is left.
        ASSERT_TRUE(WaitFor([&] { return subjects()->subjectList()->GetModel() &&
                                         rowCount(subjects()->subjectList()) == 3 && idle(); }));
    }

    static subjectPanel *subjects() { return frame()->getSubjects(); }
    static kvListModel *model(wxDataViewCtrl *view) { return static_cast<kvListModel *>(view->GetModel()); }
    strings callsSince(size_t from) const { return tools.callsSince(from); }
    subjectObject *row(unsigned r)
    {
        // The model hands out records as const void pointers in row order. The cast gives the test
        // a writable subject, for example to set its busy mark.
        return const_cast<subjectObject *>(static_cast<const subjectObject *>(model(subjects()->subjectList())->recordAt(r)));
    }
    // Selects the last row that shows the url as a click would.
    static void clickSubject(const wxString &url)
    {
        wxDataViewCtrl *list = subjects()->subjectList();
        int last = -1;
        // dataViewRows gives the texts the view shows, row by row, and column 2 of each row holds
        // the url.
        const std::vector<strings> shown = dataViewRows(list);
        for (size_t r = 0; r < shown.size(); r++)
            if (shown[r].at(2) == url.utf8_string())
                last = int(r);
        ASSERT_GE(last, 0) << url;
        selectRow(list, unsigned(last));
    }
    // The same, then waits for its targets.
    void selectSubject(const wxString &url, size_t devices)
    {
        clickSubject(url);
        // Waits for the target query of the clicked subject, until the device list shows the
        // expected count.
        ASSERT_TRUE(WaitFor([&] { return idle() && rowCount(subjects()->deviceList()) == devices; }));
    }
};

}  // namespace

TEST_F(consoleSubjectsTest, BothCachesListedAndTheUrlOfBothToolsIsOfAce)
{
    strings urls;
    for (unsigned r = 0; r < 3; r++)
        urls.push_back(row(r)->hostUrl.utf8_string());
    // "both" is listed twice, once from each tool. The urls carry no path.
    EXPECT_EQ(urls, (strings{"10.0.0.1:3262", "10.0.0.9:3262", "10.0.0.9:3262"}));
    // h1 comes only from kv_exa. Both "both" rows count as kv_ace, even the one that kv_exa
    // listed.
    EXPECT_FALSE(subjects()->isAce(*row(0)));
    EXPECT_TRUE(subjects()->isAce(*row(1)));
    EXPECT_TRUE(subjects()->isAce(*row(2)));

    const size_t before = tools.calls().size();
    // kv_ace answers "{}" to a target query, so the device list stays empty.
    selectSubject("10.0.0.9:3262", 0);
    // The only new call is kv_ace's target query: a subject that both tools list is asked about
    // through kv_ace.
    EXPECT_EQ(callsSince(before), strings{"kv_ace cache --json -s 10.0.0.9:3262"});
}

TEST_F(consoleSubjectsTest, RefreshKeepsRowsAndRecordsAndUnlockFindsByUrl)
{
    subjectObject *first = row(0);
    // The busy mark stands for a lock held by a command still running.
    first->busy = 1;
    const wxString key = first->lockKey();
    // an unchanged answer keeps row, record and busy mark
    frame()->refreshInterface();
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    // An unchanged answer keeps the record at the same address, so its busy mark survives.
    EXPECT_EQ(row(0), first);
    EXPECT_EQ(first->busy, 1);
    // unlockKey finds the record by its lock key and clears the busy mark.
    EXPECT_TRUE(subjects()->unlockKey(key));
    EXPECT_EQ(first->busy, 0);

    // the subject leaves the cache while its unlock is still to come
    subjects()->applySubjectCache(kvToolExa, subjectAnswer(R"({"subjects":[{"address":"10.0.0.9","port":"3262"}]})"));
    EXPECT_EQ(model(subjects()->subjectList())->size(), 2u);
    // The key's record has left the cache, so the unlock finds nothing and returns false.
    EXPECT_FALSE(subjects()->unlockKey(key));
    // a failed query is not an empty answer: that tool's rows stay
    subjects()->applySubjectCache(kvToolAce, new kvSubjectAnswer);
    // An answer with no record map changes nothing, and kv_ace's row stays.
    ASSERT_EQ(model(subjects()->subjectList())->size(), 2u);
    // With h1 gone, row 0 is now a "both" record.
    EXPECT_TRUE(subjects()->isAce(*row(0)));
}

TEST_F(consoleSubjectsTest, MountTargetAsksTargetsAndDirectoryThenLocksTheSubject)
{
    // Nothing is selected yet, so the command reports and opens no dialog.
    subjectCommands::mountTarget(host(), pages(), subjectCommands::targetMount::mount);
    EXPECT_TRUE(WaitFor([] { return outputText().find("failed to get subject object") != std::string::npos; }));

    // h1 lists three targets, sda, sdb and sdc.
    selectSubject("10.0.0.1:3262", 3);
    // The tools' directory serves as the mount directory, because it exists for the whole test.
    const wxString dir = wxString::FromUTF8(tools.dir());
    const size_t before = tools.calls().size();
    wxTEST_DIALOG(subjectCommands::mountTarget(host(), pages(), subjectCommands::targetMount::mount),
                  expectDialog<selectTargetDialog>([](selectTargetDialog *d) {
                      // only the unmounted targets are offered
                      EXPECT_EQ(d->leftList()->GetItemCount(), 2);
                      // Chooses both unmounted targets, sda and sdb.
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }),
                  expectDialog<wxDirDialog>([&](wxDirDialog *d) {
                      EXPECT_EQ(d->GetMessage(), "Select mount directory");
                      // Sets the path through the base class, where the dialog answers GetPath
                      // from.
                      d->wxDirDialogBase::SetPath(dir);
                      return wxID_OK;
                  }));
    subjectObject *subject = subjects()->selectedSubject();
    ASSERT_NE(subject, nullptr);
    // Right after the dialogs the subject is locked while its mounts wait in the queue.
    EXPECT_EQ(subject->busy, 1);
    // While the selected subject is busy, the Mount menu item is off.
    EXPECT_FALSE(enabled(idMountTarget));
    // The lock is released once the queued mounts and the refresh behind them have run.
    ASSERT_TRUE(WaitFor([&] { return idle() && subject->busy == 0; }));
    EXPECT_TRUE(enabled(idMountTarget));
    const strings calls = callsSince(before);
    ASSERT_GE(calls.size(), 2u);
    // One mount call per chosen target, in the dialog's list order, each with the same directory
    // and "-d".
    EXPECT_EQ(calls[0], "kv_exa mount -s 10.0.0.1:3262 -t sda -m " + tools.dir() + " -d");
    EXPECT_EQ(calls[1], "kv_exa mount -s 10.0.0.1:3262 -t sdb -m " + tools.dir() + " -d");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "kv_exa cache --json"), calls.end());  // the refresh
}

TEST_F(consoleSubjectsTest, UnmountFromTheTargetsPageMarksThePageBusy)
{
    targetPanel *page = frame()->getTargets();
    // The Targets page lists one active target, sdc of h1.
    ASSERT_TRUE(WaitFor([&] { return page->actives().size() == 1; }));
    const size_t before = tools.calls().size();
    wxTEST_DIALOG(subjectCommands::unmountActive(host(), pages()),
                  expectDialog<selectActiveDialog>([](selectActiveDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }));
    // The page as a whole is marked busy while the unmount runs.
    EXPECT_EQ(page->busy, 1);
    subjectCommands::unmountActive(host(), pages());  // refused, no dialog
    EXPECT_TRUE(WaitFor([] { return outputText().find("active object is busy") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return idle() && page->busy == 0; }));
    // The unmount names the subject and the target taken from the active row.
    EXPECT_EQ(callsSince(before).at(0), "kv_exa umount -s 10.0.0.1:3262 -t sdc");
}

TEST_F(consoleSubjectsTest, AddSubjectQueuesOneAddPerReachableAddress)
{
    localPorts ports;
    const size_t before = tools.calls().size();
    wxTEST_DIALOG(subjectCommands::addSubject(host(), pages()),
                  expectDialog<addSubjectDialog>([&](addSubjectDialog *d) {
                      // One reachable and one refused address. Check keeps only the reachable one.
                      d->addressList()->SetValue(ports.openAddress() + "\n" + ports.refusedAddress() + "\n");
                      d->check();
                      // Answers OK only when Check left an address.
                      return d->addresses().empty() ? wxID_CANCEL : wxID_OK;
                  }));
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    const strings calls = callsSince(before);
    ASSERT_FALSE(calls.empty());
    // Adding goes through kv_ace, with the default path appended.
    EXPECT_EQ(calls[0], "kv_ace add -s " + ports.openAddress() + "/sub");
    // Exactly one add call: the refused address is never queued.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &c) { return c.find(" add ") != std::string::npos; }), 1);
}

namespace {

// The kv_exa cache of the sorting test: host names out of url order.
std::string exaCache(const std::vector<std::pair<std::string, std::string>> &subjects)
{
    // Joins the subjects into a JSON array, with a comma before every entry but the first.
    std::string list;
    for (auto &s : subjects)
        list += std::string(list.empty() ? "" : ",") + R"({"hostname":")" + s.first + R"(","address":")" + s.second +
                R"(","port":"3262"})";
    // Only h1's target query is answered, with one target sda. Every other call gets "{}",
    // including active, so no active targets are listed.
    return R"(case "$*" in
"cache --json") echo '{"subjects":[)" + list + R"(]}' ;;
"cache --json -s 10.0.0.1:3262") echo '{"targets":[{"name":"sda","block_count":"2048","block_size":512}]}' ;;
*) echo '{}' ;;
esac)";
}

// A left click on the middle of a column's header, through the X server:
// GTK's header button takes it (wx notes the column on the press) and sorts
// through the model's sortable interface, which wx reports as
// wxEVT_DATAVIEW_COLUMN_SORTED. Waits until the view is laid out (the header
// is the band above the first row), then until it sorts by the column in
// the expected direction; false when either does not happen.
bool clickHeader(wxDataViewCtrl *view, wxDataViewColumn *column, bool ascending)
{
    // The first row's cell in the column tells where the header lies: directly above that row.
    const wxDataViewItem first = static_cast<kvListModel *>(view->GetModel())->GetItem(0);
    wxRect cell;
    // cell.y > 0 means the header band above the first row has a height. A zero-width cell means
    // the view is not laid out yet.
    if (!WaitFor([&] {
            cell = view->GetItemRect(first, column);
            return view->IsShownOnScreen() && cell.width > 0 && cell.y > 0;
        }))
        return false;
    wxUIActionSimulator mouse;
    // Aims at the middle of the column and half the first row's top. For example, cell.x 100,
    // width 80 and y 30 give the point (140, 15), inside the header.
    mouse.MouseMove(view->ClientToScreen(wxPoint(cell.x + cell.width / 2, cell.y / 2)));
    mouse.MouseClick();
    // Succeeds only when the view reports sorting by this very column in the expected direction.
    return WaitFor([&] { return view->GetSortingColumn() == column && column->IsSortOrderAscending() == ascending; });
}

// The texts the view shows in a column, top to bottom.
strings shown(wxDataViewCtrl *view, unsigned column)
{
    strings out;
    // dataViewRows gives rows in view order, which follows the current sort, not the model's
    // arrival order.
    for (const strings &row : dataViewRows(view))
        out.push_back(row.at(column));
    return out;
}

// The url the view shows in its selected row.
std::string selectedUrl(wxDataViewCtrl *view)
{
    const wxDataViewItem item = view->GetSelection();
    // Gives an empty string when the view has no selection.
    if (!item.IsOk())
        return "";
    // GetRow turns the selected item into its row index, and column 2 of that row is the url.
    return rowCells(view, static_cast<wxDataViewListModel *>(view->GetModel())->GetRow(item)).at(2);
}

}  // namespace

TEST_F(consoleSubjectsTest, HeaderClickSortsByTheColumnKeepsTheSelectionAndRefreshesInOrder)
{
    tools.script("kv_exa", exaCache({{"h1", "10.0.0.1"}, {"delta", "10.0.0.2"}, {"alpha", "10.0.0.3"},
                                     {"both", "10.0.0.9"}}));
    subjects()->refreshSubjects();
    wxDataViewCtrl *list = subjects()->subjectList();
    ASSERT_TRUE(WaitFor([&] { return idle() && model(list)->size() == 5; }));
    // h1 has one target in this script.
    selectSubject("10.0.0.1:3262", 1);
    const std::string h1 = "10.0.0.1:3262";
    ASSERT_EQ(selectedUrl(list), h1);

    // the page in front, so the click lands on its header
    listNotebook *pages = frame()->getListNotebook();
    pages->SetSelection(pages->FindPage(subjects()));
    // Column 1 shows the host name.
    wxDataViewColumn *hostName = list->GetColumn(1);
    // The first click sorts ascending.
    ASSERT_TRUE(clickHeader(list, hostName, true));
    EXPECT_EQ(shown(list, 1), (strings{"alpha", "both", "both", "delta", "h1"}));
    // the selection stays on its subject, in the row it moved to
    EXPECT_EQ(subjects()->selectedSubject()->hostUrl, h1);
    EXPECT_EQ(selectedUrl(list), h1);
    // In ascending order of host names, h1 falls last, at row 4.
    EXPECT_EQ(model(list)->GetRow(list->GetSelection()), 4u);

    // a second click turns the order round
    ASSERT_TRUE(clickHeader(list, hostName, false));
    // Descending now, with h1 first.
    EXPECT_EQ(shown(list, 1), (strings{"h1", "delta", "both", "both", "alpha"}));
    EXPECT_EQ(selectedUrl(list), h1);
    EXPECT_EQ(subjects()->selectedSubject()->hostUrl, h1);
    for (unsigned r = 0; r < model(list)->size(); r++)  // each row shows its own record
        EXPECT_EQ(shown(list, 2)[r], row(r)->hostUrl.utf8_string());

    // a refresh that drops one subject and brings another keeps the order:
    // the newcomer takes its sorted place, not the end
    tools.script("kv_exa", exaCache({{"h1", "10.0.0.1"}, {"alpha", "10.0.0.3"}, {"carol", "10.0.0.5"},
                                     {"both", "10.0.0.9"}}));
    // Drops delta and brings carol at 10.0.0.5.
    subjects()->refreshSubjects();
    // Waits until carol stands in its sorted place at row 1, between h1 and "both" in descending
    // order.
    ASSERT_TRUE(WaitFor([&] { return idle() && shown(list, 1).size() == 5 && shown(list, 1)[1] == "carol"; }));
    // Sorted descending: h1, carol, both, both, alpha.
    EXPECT_EQ(shown(list, 1), (strings{"h1", "carol", "both", "both", "alpha"}));
    // ... while the arrival order has it last
    EXPECT_EQ(static_cast<const subjectObject *>(model(list)->records().back())->hostName, "carol");
    EXPECT_EQ(selectedUrl(list), h1);
    EXPECT_EQ(subjects()->selectedSubject()->hostUrl, h1);

    // sorting by another column sorts by that column's text
    ASSERT_TRUE(clickHeader(list, list->GetColumn(2), true));
    EXPECT_EQ(shown(list, 2), (strings{"10.0.0.1:3262", "10.0.0.3:3262", "10.0.0.5:3262", "10.0.0.9:3262",
                                       "10.0.0.9:3262"}));
    EXPECT_EQ(selectedUrl(list), h1);
    // h1 has the lowest url and moves to row 0, still selected.
    EXPECT_EQ(model(list)->GetRow(list->GetSelection()), 0u);
}

// ---- rows that go while they are selected, shown in a dialog, or asked about

namespace {

// kv_exa after a stop of h1: only "both" remains, with no actives.
const char *kExaWithoutH1 = R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"both","address":"10.0.0.9","port":"3262","subject_type":"lin"}]}' ;;
"active --json") echo '{"subjects":[]}' ;;
*) echo '{}' ;;
esac)";

// Clicks the selected row through the X server, as the examiner selects:
// GTK's cursor is on the row then, and GTK selects a neighbour when that row
// is deleted, emitting its selection signal in the middle of the deletion.
void cursorOnSelection(wxDataViewCtrl *list)
{
    // The row must already be selected before the click puts the cursor on it.
    const wxDataViewItem item = list->GetSelection();
    ASSERT_TRUE(item.IsOk());
    wxRect cell;
    ASSERT_TRUE(WaitFor([&] {
        // Column 1 gives a cell with a non-zero size once the list is shown and laid out.
        cell = list->GetItemRect(item, list->GetColumn(1));
        return list->IsShownOnScreen() && cell.width > 0 && cell.height > 0;
    }));
    wxUIActionSimulator mouse;
    // Clicks the middle of that cell.
    mouse.MouseMove(list->ClientToScreen(wxPoint(cell.x + cell.width / 2, cell.y + cell.height / 2)));
    mouse.MouseClick();
    // Done when both the cursor and the selection are on the clicked row.
    ASSERT_TRUE(WaitFor([&] { return list->GetCurrentItem() == item && list->GetSelection() == item; }));
}

}  // namespace

TEST_F(consoleSubjectsTest, SearchDroppingTheSelectedRowLeavesNothingSelectedAndNoDevices)
{
    listNotebook *pages = frame()->getListNotebook();
    pages->SetSelection(pages->FindPage(subjects()));
    wxDataViewCtrl *list = subjects()->subjectList();
    // Each search text and the rows it leaves: "zzz" leaves none, "both" leaves the two "both"
    // rows.
    struct {
        const char *search;
        unsigned rows;  // what the search leaves
    } cases[] = {{"zzz", 0}, {"both", 2}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.search);
        subjects()->searchControl()->SetValue("");  // lists every subject again
        ASSERT_TRUE(WaitFor([&] { return idle() && model(list)->size() == 3; }));
        // h1 has three targets in the fixture's script.
        selectSubject("10.0.0.1:3262", 3);
        // With the cursor on the row, deleting it would let GTK move the selection to a neighbour.
        cursorOnSelection(list);
        EXPECT_TRUE(enabled(idMountTarget));
        subjects()->searchControl()->SetValue(c.search);
        // The new search takes effect through a refresh.
        subjects()->refreshSubjects();
        ASSERT_TRUE(WaitFor([&] { return idle() && model(list)->size() == c.rows; }));
        EXPECT_FALSE(list->GetSelection().IsOk());  // no neighbour took it
        EXPECT_EQ(subjects()->selectedSubject(), nullptr);
        EXPECT_EQ(model(subjects()->deviceList())->size(), 0u);
        // devicesOf is empty when no subject owns the device list.
        EXPECT_EQ(subjects()->devicesOf(), "");
        // With no selected subject, Mount is off.
        EXPECT_FALSE(enabled(idMountTarget));
    }
}

TEST_F(consoleSubjectsTest, StoppingTheSelectedSubjectThatThenGoesLeavesNothingSelected)
{
    listNotebook *pages = frame()->getListNotebook();
    pages->SetSelection(pages->FindPage(subjects()));
    wxDataViewCtrl *list = subjects()->subjectList();
    selectSubject("10.0.0.1:3262", 3);
    cursorOnSelection(list);
    const size_t before = tools.calls().size();
    // The stop dialog opens with the page's selected subject already chosen.
    wxTEST_DIALOG(subjectCommands::stopSubject(host(), kvgui::pages()),
                  expectDialog<selectSubjectDialog>([](selectSubjectDialog *d) {
                      // the subject selected on the page starts chosen
                      EXPECT_EQ(d->rightList()->GetItemCount(), 1);
                      EXPECT_EQ(d->rightList()->GetItemText(0, 2), "10.0.0.1:3262");
                      EXPECT_EQ(d->leftList()->GetItemCount(), 2);
                      return d->selectResult();
                  }),
                  // h1 holds a mount
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }));
    // Waits until the stop and everything queued after it have run.
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    const strings calls = callsSince(before);
    // The stop goes to kv_exa, which lists h1.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "kv_exa stop -s 10.0.0.1:3262"), calls.end());
    tools.script("kv_exa", kExaWithoutH1);  // the tool has stopped it
    subjects()->refreshSubjects();
    // "both" stays once per tool.
    ASSERT_TRUE(WaitFor([&] { return idle() && model(list)->size() == 2; }));
    // The deleted row was selected, but no neighbour took the selection.
    EXPECT_FALSE(list->GetSelection().IsOk());
    // The device list emptied with the selection.
    EXPECT_EQ(model(subjects()->deviceList())->size(), 0u);
    EXPECT_FALSE(enabled(idMountTarget));
}

TEST_F(consoleSubjectsTest, SearchDroppingTheSelectedActiveRowOnTheTargetsPage)
{
    listNotebook *pages = frame()->getListNotebook();
    targetPanel *page = frame()->getTargets();
    pages->SetSelection(pages->FindPage(page));
    ASSERT_TRUE(WaitFor([&] { return page->rowCount() == 1; }));
    wxDataViewCtrl *list = page->list();
    // Selects the single active row directly through the view.
    list->Select(model(list)->GetItem(0));
    cursorOnSelection(list);
    // "zzz" hides every active row once the page is refreshed.
    page->searchControl()->SetValue("zzz");
    page->refreshActive();
    ASSERT_TRUE(WaitFor([&] { return idle() && page->rowCount() == 0; }));
    EXPECT_FALSE(list->GetSelection().IsOk());
    // With nothing selected, Unmount is off.
    EXPECT_FALSE(enabled(idUnmountActive));
}

// A modal dialog runs its own event loop: an answer that frees the chosen
// records while it is open must neither be read after it nor lose the other
// choices.
TEST_F(consoleSubjectsTest, ChosenSubjectsThatGoWhileTheDialogIsOpenAreSkippedWithAReport)
{
    const size_t before = tools.calls().size();
    wxTEST_DIALOG(subjectCommands::stopSubject(host(), pages()),
                  expectDialog<selectSubjectDialog>([](selectSubjectDialog *d) {
                      // Chooses all three rows: h1, and "both" from each tool.
                      d->move(selectDialog::idMoveAllRight);
                      // h1 leaves the kv_exa cache now
                      subjects()->applySubjectCache(
                          kvToolExa, subjectAnswer(R"({"subjects":[{"address":"10.0.0.9","port":"3262"}]})"));
                      // Rows on the right make this OK, even though h1's record is already gone.
                      return d->selectResult();
                  }));
    // h1 is reported as skipped, by its url.
    EXPECT_TRUE(WaitFor([] {
        return outputText().find("subject no longer listed, skipped -- 10.0.0.1:3262") != std::string::npos;
    }));
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    const strings calls = callsSince(before);
    // Both "both" rows count as kv_ace, so the stop goes to kv_ace twice.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "kv_ace stop -s 10.0.0.9:3262"), 2);
    // h1 is never stopped.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "kv_exa stop -s 10.0.0.1:3262"), 0);
}

TEST_F(consoleSubjectsTest, SubjectThatGoesWhileTheDirectoryChooserIsOpenIsNotMounted)
{
    selectSubject("10.0.0.1:3262", 3);
    const wxString dir = wxString::FromUTF8(tools.dir());
    const size_t before = tools.calls().size();
    wxTEST_DIALOG(subjectCommands::mountTarget(host(), pages(), subjectCommands::targetMount::mount),
                  expectDialog<selectTargetDialog>([](selectTargetDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }),
                  expectDialog<wxDirDialog>([&](wxDirDialog *d) {
                      // h1 leaves the cache while the directory chooser is open.
                      subjects()->applySubjectCache(
                          kvToolExa, subjectAnswer(R"({"subjects":[{"address":"10.0.0.9","port":"3262"}]})"));
                      // A valid directory is still chosen, so only the missing subject can stop
                      // the mount.
                      d->wxDirDialogBase::SetPath(dir);
                      return wxID_OK;
                  }));
    EXPECT_TRUE(WaitFor([] {
        return outputText().find("subject no longer listed, skipped -- 10.0.0.1:3262") != std::string::npos;
    }));
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    // No mount call at all was queued.
    for (const std::string &call : callsSince(before))
        EXPECT_EQ(call.find(" mount "), std::string::npos) << call;
}

// The device list belongs to the selected subject only: it empties at once
// when another is selected, and a late answer for the previous one is
// dropped, so Mount can never offer one subject's targets under another.
TEST_F(consoleSubjectsTest, DeviceListFollowsTheSelectedSubjectOnly)
{
    selectSubject("10.0.0.1:3262", 3);
    // The key of the subject whose targets the device list holds, here h1's.
    const std::string h1 = subjects()->devicesOf();
    // Clicks "both" without waiting for its targets.
    clickSubject("10.0.0.9:3262");
    EXPECT_EQ(model(subjects()->deviceList())->size(), 0u);  // before any answer
    ASSERT_TRUE(WaitFor([&] { return idle(); }));

    auto *late = new kvTargetAnswer;  // h1's targets, arriving late
    // The late answer carries h1's key, not that of the selected subject.
    late->key = h1;
    late->records = std::make_unique<std::vector<std::unique_ptr<targetObject>>>();
    late->records->push_back(std::make_unique<targetObject>());
    late->records->back()->name = "sda";
    // The answer is dropped because its key does not match the selected subject.
    subjects()->applyTargetCache(late);
    EXPECT_EQ(model(subjects()->deviceList())->size(), 0u);

    subjectCommands::mountTarget(host(), pages(), subjectCommands::targetMount::mount);  // nothing of h1 is offered: no dialog
    // The empty device list makes Mount report and open no dialog.
    EXPECT_TRUE(WaitFor([] { return outputText().find("failed on empty target list") != std::string::npos; }));
}

TEST_F(consoleSubjectsTest, ToolOfASubjectDoesNotDependOnTheSearch)
{
    // The search leaves only h1 on screen.
    subjects()->searchControl()->SetValue("h1");
    subjects()->refreshSubjects();
    ASSERT_TRUE(WaitFor([&] { return idle() && model(subjects()->subjectList())->size() == 1; }));
    // Looks the record up by this key, although the search hides its row.
    subjectObject *both = subjects()->findSubject("exa\t10.0.0.9:3262");
    ASSERT_NE(both, nullptr);
    EXPECT_TRUE(subjects()->isAce(*both));  // kv_ace lists it, though the search hides it
    // The tool path follows from the full cache, which is kv_ace's path.
    EXPECT_EQ(subjects()->toolPath(*both), wxGetApp().acePath);
}

TEST_F(consoleSubjectsTest, FailedQueryIsReportedAndKeepsThatToolsRows)
{
    // The script prints two lines and exits with status 3 on every call, so every kv_exa query
    // fails.
    tools.script("kv_exa", R"(echo "cache locked by another process"; echo second; exit 3)");
    subjects()->refreshSubjects();
    frame()->getTargets()->refreshActive();
    // Both output lines appear in one report, joined with " | " after the exit status, for the
    // cache query and for the active query alike.
    EXPECT_TRUE(WaitFor([] {
        const std::string out = outputText();
        return out.find("failed to query -- ") != std::string::npos &&
               out.find("cache --json (exit status 3): cache locked by another process | second") !=
                   std::string::npos &&
               out.find("active --json (exit status 3)") != std::string::npos;
    }));
    // Waits for the queue to drain before counting rows.
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    // The failed queries leave kv_exa's rows in place: three subjects and one active target.
    EXPECT_EQ(model(subjects()->subjectList())->size(), 3u);
    EXPECT_EQ(frame()->getTargets()->rowCount(), 1u);
}

// ---- ending a subject: the question, no query after it, no repeated queries

namespace {

// kv_ace lists "both" with a mounted target once asked again.
const char *kAceMounted = R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"both","address":"10.0.0.9","port":"3262"}]}' ;;
"active --json") echo '{"subjects":[{"hostname":"both","address":"10.0.0.9","port":"3262",
  "targets":[{"name":"sdz","pid":"7","mount_path":"/mnt/z"}]}]}' ;;
*) echo '{}' ;;
esac)";

}  // namespace

TEST_F(consoleSubjectsTest, EndingASubjectWithMountsAsksFirstAndNoKeepsIt)
{
    // kv_ace now lists sdz of "both" as mounted.
    tools.script("kv_ace", kAceMounted);
    frame()->getTargets()->refreshActive();
    // Two active rows: sdc of h1 from kv_exa and sdz of "both" from kv_ace.
    ASSERT_TRUE(WaitFor([&] { return idle() && frame()->getTargets()->rowCount() == 2; }));
    // Each case runs a command, answers the question about mounts, and names the call that ends
    // the subject.
    struct {
        const char *what;
        std::function<void(pageHost &, const consolePages &)> run;
        std::string mount;    // what the question must name
        std::string command;  // what ends the subject
        int answer;
    } cases[] = {
        {"stop h1, no", subjectCommands::stopSubject, "mounted target sdc on /m", "kv_exa stop -s 10.0.0.1:3262",
         wxID_NO},
        {"stop h1, yes", subjectCommands::stopSubject, "mounted target sdc on /m", "kv_exa stop -s 10.0.0.1:3262",
         wxID_YES},
        {"remove both, no", subjectCommands::removeSubject, "mounted target sdz on /mnt/z",
         "kv_ace remove -s 10.0.0.9:3262", wxID_NO},
        {"remove both, yes", subjectCommands::removeSubject, "mounted target sdz on /mnt/z",
         "kv_ace remove -s 10.0.0.9:3262", wxID_YES},
    };
    // Stop and remove are each tried with No and then Yes. Nothing ends the subject after a No, so
    // the Yes case finds it still listed.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = tools.calls().size();
        wxTEST_DIALOG(c.run(host(), pages()),
                      expectDialog<selectSubjectDialog>([](selectSubjectDialog *d) {
                          // Chooses the first left row, the subject the case expects to end.
                          selectRow(d->leftList(), 0);
                          d->move(selectDialog::idMoveRight);
                          return d->selectResult();
                      }),
                      expectDialog<wxMessageDialog>([&](wxMessageDialog *d) {
                          // The question names the mounted target and its mount path.
                          EXPECT_NE(d->GetMessage().utf8_string().find(c.mount), std::string::npos);
                          // No is the default button, so pressing Enter keeps the subject.
                          EXPECT_TRUE(d->GetMessageDialogStyle() & wxNO_DEFAULT);
                          return c.answer;
                      }));
        ASSERT_TRUE(WaitFor([&] { return idle(); }));
        const strings calls = callsSince(before);
        // The ending call is queued once after Yes and not at all after No.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), c.command), c.answer == wxID_YES ? 1 : 0);
        if (c.answer == wxID_NO) {
            // After No, the subject is reported as kept.
            EXPECT_NE(outputText().find("subject has mounted targets or running images, kept -- "), std::string::npos);
        }
    }
}

TEST_F(consoleSubjectsTest, TargetsOfAStoppedOrRemovedSubjectAreNotAskedFor)
{
    struct {
        const char *what;
        std::function<void(pageHost &, const consolePages &)> run;
        wxString url;
        const char *tool;  // the script the tool follows once the subject has gone
        const char *script;
        std::string query;
        bool mounted;
    } cases[] = {
        {"stop", subjectCommands::stopSubject, "10.0.0.1:3262", "kv_exa",
         R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"both","address":"10.0.0.9","port":"3262"}]}' ;;
"cache --json -s "*) echo "kv_exa: unknown subject"; exit 1 ;;
*) echo '{"subjects":[]}' ;;
esac)",
         "kv_exa cache --json -s 10.0.0.1:3262", true},
        {"remove", subjectCommands::removeSubject, "10.0.0.9:3262", "kv_ace",
         R"(case "$*" in
"cache --json -s "*) echo "kv_ace: unknown subject"; exit 1 ;;
*) echo '{"subjects":[]}' ;;
esac)",
         "kv_ace cache --json -s 10.0.0.9:3262", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // h1 shows three targets, "both" none.
        selectSubject(c.url, c.url == "10.0.0.1:3262" ? 3 : 0);
        const size_t before = tools.calls().size();
        // the tool forgets the subject with its stop or remove
        tools.script(c.tool, c.script);
        // Picks the row that shows the case's url and moves it to the right.
        auto choose = expectDialog<selectSubjectDialog>([&](selectSubjectDialog *d) {
            for (long r = 0; r < d->leftList()->GetItemCount(); r++)
                if (d->leftList()->GetItemText(r, 2) == c.url)
                    selectRow(d->leftList(), r);
            d->move(selectDialog::idMoveRight);
            return d->selectResult();
        });
        if (c.mounted) {  // h1 holds a mount: the question comes first
            wxTEST_DIALOG(c.run(host(), pages()), choose,
                          expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }));
        } else {
            wxTEST_DIALOG(c.run(host(), pages()), choose);
        }
        // the refresh behind the command, and F5 pressed while it runs
        frame()->refreshInterface();
        ASSERT_TRUE(WaitFor([&] { return idle(); }));
        frame()->refreshInterface();
        ASSERT_TRUE(WaitFor([&] { return idle(); }));
        const strings calls = callsSince(before);
        // The subject is gone from the tool, so its targets are never asked for.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), c.query), 0);
        // No "unknown subject" answer reaches the output.
        EXPECT_EQ(outputText().find("unknown subject"), std::string::npos);
        // No subject owns the device list any more.
        EXPECT_EQ(subjects()->devicesOf(), "");
    }
}

TEST_F(consoleSubjectsTest, AQueryEqualToOneStillWaitingIsNotQueuedAgain)
{
    selectSubject("10.0.0.1:3262", 3);
    queuePanel *queue = frame()->getQueue();
    // The gate command blocks the queue until it is released, so later queries stay waiting.
    gate hold(tools.dir(), "hold");
    // Puts the blocking command at the head of the queue.
    ASSERT_TRUE(host().enqueue(shell(hold.command()), kv_print_cb));
    // Waits until the gate command is running and holding.
    ASSERT_TRUE(hold.hold());
    // Counts the queue rows whose command text, in column 1, contains the part.
    auto count = [&](const std::string &part) {
        int n = 0;
        for (auto &row : queueRows())
            n += row.at(1).find(part) != std::string::npos;
        return n;
    };
    // Six refreshes, five of them asking for queries already waiting.
    for (int press = 0; press < 6; press++)
        frame()->refreshInterface();
    EXPECT_EQ(queue->rowCount(), 1u + 5u);  // the held command, then each query once
    // The target query of the selected h1 is waiting once.
    EXPECT_EQ(count("kv_exa cache --json -s 10.0.0.1:3262"), 1);
    // kv_ace's active query is waiting once, too.
    EXPECT_EQ(count("kv_ace active --json"), 1);
    // a command with side effects behind them: the next refresh must see
    // its result, so the queries are queued again
    host().enqueue(kv_umount_command(wxGetApp().exaPath, "10.0.0.1:3262", "sdc"), kv_print_cb);
    frame()->refreshInterface();
    frame()->refreshInterface();
    // Refreshes on both sides of the unmount each queue their queries. Counting cache and target
    // query for each side gives 2 × 2.
    EXPECT_EQ(count("kv_exa cache --json"), 2 * 2);  // cache and target query, twice each
    EXPECT_EQ(count("kv_ace active --json"), 2);
    // Releases the gate so the queue can run empty before the test ends.
    ASSERT_TRUE(hold.release());
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
}
