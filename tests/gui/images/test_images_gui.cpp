// The Image Target dialog, the start of an image, the Images page with its
// poll, and the stop, restart and remove operations, in process.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jansson.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "imageCommands.h"
#include "imagePanel.h"
#include "imageTargetDialog.h"
#include "kv_json.h"
#include "kv_output.h"
#include "listNotebook.h"
#include "queuePanel.h"
#include "selectImageDialog.h"
#include "subjectPanel.h"
#include "test_support.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

// Converts a wxString to a UTF-8 std::string, so that gtest compares and prints the dialog's
// labels and field values as plain bytes; every check below goes through it.
std::string s(const wxString &text)
{
    return text.utf8_string();
}

// Every window below w of type T, in creation order.
template <class T>
std::vector<T *> windowsOf(wxWindow *w)
{
    // Walks depth-first and takes each window before its own descendants. Within each parent the
    // order is GetChildren's, which is why InitialContents can compare whole label lists in a
    // fixed order.
    std::vector<T *> out;
    for (wxWindow *child : w->GetChildren()) {
        // A child of another type is not collected, but its descendants are still searched, so a
        // label inside a static box's panel is found as well.
        if (auto *t = dynamic_cast<T *>(child))
            out.push_back(t);
        for (T *t : windowsOf<T>(child))
            out.push_back(t);
    }
    return out;
}

// The subject and the two targets an imageTargetDialog is built from. targets holds raw pointers
// to sda and sdb, so the fixture must stay where it was built and outlive every dialog made from
// it. Each test keeps it on its own stack.
struct dialogFixture {
    subjectObject subject;
    targetObject sda, sdb;
    wxArrayPtrVoid targets;
    dialogFixture()
    {
        // The subject's hostUrl is what the dialog's read-only subject field must show, and what
        // getObject writes as korvane/subject.
        subject.hostUrl = "10.0.0.1:3262/sub";
        sda.name = "/dev/sda";
        // A device name full of backslashes, so the checks can see that the combo box and the JSON
        // document pass it through unaltered (see 379 and the korvane/target member).
        sdb.name = "\\\\.\\C:";
        targets.Add(&sda);
        targets.Add(&sdb);
    }
};

}  // namespace

// Builds the dialog without showing it, then checks its layout and defaults: static box and label
// texts in creation order, every text field empty and editable, the subject shown but disabled,
// and an empty target combo offering both targets. It also checks the hash choice at the first of
// three entries and the Start, Cancel and bitmap folder buttons.
TEST(imageTargetDialogTest, InitialContents)
{
    dialogFixture f;
    imageTargetDialog d(nullptr, wxID_ANY, &f.subject, f.targets);
    strings boxes, labels;
    for (wxStaticBox *box : windowsOf<wxStaticBox>(&d))
        boxes.push_back(s(box->GetLabel()));
    for (wxStaticText *label : windowsOf<wxStaticText>(&d))
        labels.push_back(s(label->GetLabel()));
    // The three box titles in the order windowsOf yields them, which is the order the dialog
    // creates them in.
    EXPECT_EQ(boxes, (strings{"EWF", "Korvane", "Image"}));
    EXPECT_EQ(labels, (strings{"case number", "evidence number", "examiner name", "unique description", "notes",
                               "subject", "target", "hash", "image name", "image directory",
                               "auto-recover from subject disconnect"}));
    for (wxTextCtrl *field : {d.caseNumberField(), d.evidenceNumberField(), d.examinerNameField(),
                              d.descriptionField(), d.notesField(), d.imageNameField(), d.imageDirectoryField()}) {
        EXPECT_TRUE(field->GetValue().empty());
        EXPECT_TRUE(field->IsEnabled());
    }
    EXPECT_TRUE(d.descriptionField()->IsMultiLine());
    EXPECT_TRUE(d.notesField()->IsMultiLine());
    EXPECT_FALSE(d.caseNumberField()->IsMultiLine());
    // the subject is shown, not edited
    EXPECT_EQ(s(d.subjectField()->GetValue()), "10.0.0.1:3262/sub");
    EXPECT_FALSE(d.subjectField()->IsEnabled());
    EXPECT_EQ(s(d.targetField()->GetValue()), "");
    EXPECT_EQ(d.targetField()->GetCount(), 2u);
    EXPECT_EQ(s(d.targetField()->GetString(0)), "/dev/sda");
    EXPECT_EQ(s(d.targetField()->GetString(1)), "\\\\.\\C:");
    // ASSERT rather than EXPECT, because GetString(2) on a shorter list would read past its end.
    ASSERT_EQ(d.hashField()->GetCount(), 3u);
    EXPECT_EQ(s(d.hashField()->GetString(2)), "md5 & sha1");
    EXPECT_EQ(d.hashField()->GetSelection(), 0);
    EXPECT_EQ(s(d.hashField()->GetValue()), "md5");
    EXPECT_FALSE(d.autoRecoverBox()->GetValue());
    // The checkbox carries no text of its own; the sentence beside it is the last entry of the
    // static label list above.
    EXPECT_TRUE(d.autoRecoverBox()->GetLabel().empty());
    EXPECT_EQ(s(d.FindWindow(imageTargetDialog::idStart)->GetLabel()), "Start");
    EXPECT_EQ(s(d.FindWindow(wxID_CANCEL)->GetLabel()), "Cancel");
    // dynamic_cast gives null both when the folder button is missing and when it is a plain
    // wxButton, so this checks both at once.
    EXPECT_NE(dynamic_cast<wxBitmapButton *>(d.FindWindow(imageTargetDialog::idFolder)), nullptr);
}

// A validation failure is reported and the dialog stays open with everything
// typed, the focus in the empty field; only both fields filled end it.
TEST(imageTargetDialogTest, StartStaysOpenOnEachValidationFailure)
{
    // Points the image cache root at a scratch folder and creates image/taken/json in it, so that
    // the name "taken" collides with an existing document.
    dialogFixture f;
    ScratchDir cache("kv-image-cache-");
    EnvGuard rootGuard("KORVANE_CACHE_ROOT");
    setenv("KORVANE_CACHE_ROOT", cache.path().c_str(), 1);
    make_entry(cache / "image", 0755, true);
    make_entry(cache / "image/taken", 0755, true);
    write_file(cache / "image/taken/json", "{}");
    imageTargetDialog d(nullptr, wxID_ANY, &f.subject, f.targets);
    // Shown modelessly so that focus changes can be observed. press() handles wxEVT_BUTTON
    // directly, so a failed start leaves the dialog up and a passing one hides it (checked at the
    // end).
    d.Show();
    // Case number, notes and target are set once before the loop; every failed start must leave
    // them exactly as typed.
    d.caseNumberField()->SetValue("2026-117");
    d.notesField()->SetValue("seized at\nthe office");
    d.targetField()->SetValue("/dev/sda");
    const std::string taken = "image name already exist -- " + cache / "image/taken/json";
    // 256 bytes, one more than the 255 the expected report names as the most an image name may
    // have.
    const std::string tooLong(256, 'n');
    // image/linked is a symbolic link to /tmp, so the name "linked" resolves to a folder reached
    // through a link, which the dialog must refuse.
    ASSERT_EQ(0, symlink("/tmp", (cache / "image/linked").c_str()));
    make_entry(cache / "image/foreign", 0755, true);
    // chown to another uid works only as root. Runs without root skip the "foreign" case in the
    // loop instead of failing it.
    const bool root = geteuid() == 0;  // only root can give a folder away
    if (root) {
        ASSERT_EQ(0, chown((cache / "image/foreign").c_str(), 61720, 61720));
    }
    // A regular file and a symbolic link to the cache folder, used below as replacement cache
    // roots that must be refused as not being directories.
    make_entry(cache / "file", 0600);
    ASSERT_EQ(0, symlink(cache.path().c_str(), (cache / "linked root").c_str()));
    // One row per refusal: the typed name and directory, the single report expected, the field
    // that must get the focus, and a cache root to use instead of the scratch folder (empty keeps
    // the scratch folder).
    struct {
        const char *name, *directory;
        std::string report;
        wxTextCtrl *focus;
        std::string root;  // another cache root for this case
    } cases[] = {
        {"", "", "empty image name", d.imageNameField(), ""},
        {"", "/srv/images", "empty image name", d.imageNameField(), ""},
        {"case 117", "", "empty image directory", d.imageDirectoryField(), ""},
        // what the start would refuse is refused while the dialog still shows it
        {"a/b", "/srv/images", "image name is not a single path component -- 'a/b'", d.imageNameField(), ""},
        {"..", "/srv/images", "image name is not a single path component -- '..'", d.imageNameField(), ""},
        {"taken", "/srv/images", taken, d.imageNameField(), ""},
        // everything else the start needs is checked before the dialog ends
        {tooLong.c_str(), "/srv/images", "image name is too long -- 256 bytes, at most 255", d.imageNameField(), ""},
        {"linked", "/srv/images",
         "image name folder unusable -- " + cache / "image/linked" + ": a symbolic link, not a directory",
         d.imageNameField(), ""},
        {"foreign", "/srv/images", "image name folder belongs to another user -- " + cache / "image/foreign",
         d.imageNameField(), ""},
        {"new", "/srv/images", "image cache root unusable -- " + cache / "missing/korvane" + ": No such file or directory",
         d.imageNameField(), cache / "missing/korvane"},
        {"new", "/srv/images", "image cache root unusable -- " + cache / "file" + ": not a directory", d.imageNameField(),
         cache / "file"},
        {"new", "/srv/images", "image cache root unusable -- " + cache / "linked root" + ": a symbolic link, not a directory",
         d.imageNameField(), cache / "linked root"},
    };
    // The same dialog instance goes through every case, so each case also proves that the previous
    // refusal left the dialog usable.
    for (auto &c : cases) {
        // The name is cut to 20 characters so that the 256-byte case does not flood the trace; the
        // root is shown because three cases differ only by it.
        SCOPED_TRACE(std::string(c.name).substr(0, 20) + " | " + c.directory + " | " + c.root);
        // Without root the "foreign" folder still belongs to the test user, so that case would
        // pass the check; it is skipped.
        if (!root && std::string(c.name) == "foreign")
            continue;
        // An empty c.root means the scratch cache itself; otherwise the case's root is used for
        // this start only and is overwritten by the next case.
        setenv("KORVANE_CACHE_ROOT", (c.root.empty() ? cache.path() : c.root).c_str(), 1);
        d.imageNameField()->SetValue(c.name);
        d.imageDirectoryField()->SetValue(c.directory);
        // Focus is moved away first, so the wait below can only pass if the failed start itself
        // moved the focus to the offending field.
        d.caseNumberField()->SetFocus();
        // Collects the reports made while Start is handled. Exactly one message must come, and its
        // first report must mention onStart, the handler that made it.
        SyserrCapture reports;
        press(d.FindWindow(imageTargetDialog::idStart));
        EXPECT_EQ(reports.messages(), strings{c.report});
        EXPECT_NE(reports.reports().at(0).find("onStart"), std::string::npos);
        EXPECT_TRUE(d.IsShown());
        // the reason stands in the dialog too, beside what was typed
        EXPECT_EQ(s(d.reasonLine()->GetLabel()), c.report);
        EXPECT_TRUE(d.reasonLine()->IsShown());
        // The focus change may land only after pending events are handled, hence the wait of up to
        // three seconds rather than an immediate check.
        EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == c.focus; }, 3000));
        EXPECT_EQ(s(d.caseNumberField()->GetValue()), "2026-117");
        EXPECT_EQ(s(d.notesField()->GetValue()), "seized at\nthe office");
        EXPECT_EQ(s(d.targetField()->GetValue()), "/dev/sda");
    }
    // Back to the scratch root with a fresh name and a directory: no refusal is reported, and the
    // dialog is hidden, i.e. the start was accepted.
    setenv("KORVANE_CACHE_ROOT", cache.path().c_str(), 1);
    d.imageNameField()->SetValue("case 117");
    d.imageDirectoryField()->SetValue("/srv/images");
    SyserrCapture reports;
    press(d.FindWindow(imageTargetDialog::idStart));
    EXPECT_TRUE(reports.messages().empty());
    EXPECT_FALSE(d.IsShown());
}

// Two runs of the folder chooser: cancelling keeps what was typed; accepting puts the chosen path
// in the directory field.
TEST(imageTargetDialogTest, FolderButtonChoosesTheImageDirectory)
{
    dialogFixture f;
    imageTargetDialog d(nullptr, wxID_ANY, &f.subject, f.targets);
    d.imageDirectoryField()->SetValue("/typed");
    ScratchDir dir("kv-image-dir-");
    // wxTEST_DIALOG runs the press and fails the test unless exactly the listed modal dialog
    // appears; the lambda's result becomes ShowModal's return value.
    wxTEST_DIALOG(press(d.FindWindow(imageTargetDialog::idFolder)),
                  expectDialog<wxDirDialog>([&](wxDirDialog *chooser) {
                      EXPECT_EQ(s(chooser->GetMessage()), "Select Image Directory");
                      EXPECT_EQ(s(chooser->GetName()), "wxDirCtrl");
                      // only folders are chosen, and a new one can be made here
                      GtkFileChooser *gtk = GTK_FILE_CHOOSER(chooser->GetHandle());
                      EXPECT_EQ(gtk_file_chooser_get_action(gtk), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
                      EXPECT_TRUE(gtk_file_chooser_get_create_folders(gtk));
                      // The chooser starts without a path even though the field holds "/typed".
                      EXPECT_EQ(s(chooser->GetPath()), "");
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(s(d.imageDirectoryField()->GetValue()), "/typed");
    wxTEST_DIALOG(press(d.FindWindow(imageTargetDialog::idFolder)),
                  expectDialog<wxDirDialog>([&](wxDirDialog *chooser) {
                      // The qualified call sets only the path wxDirDialogBase stores and reports
                      // through GetPath, without going through the native chooser; returning
                      // wxID_OK then lets the button's handler read it as the examiner's choice.
                      chooser->wxDirDialogBase::SetPath(wxString::FromUTF8(dir.path()));
                      return wxID_OK;
                  }));
    EXPECT_EQ(s(d.imageDirectoryField()->GetValue()), dir.path());
}

// Fills every field with a distinct value and checks that getObject puts each one under the
// expected section and key. The description's quotes and newline and the typed hash show that
// values are passed through as typed.
TEST(imageTargetDialogTest, EveryFieldGoesToItsMember)
{
    dialogFixture f;
    imageTargetDialog d(nullptr, wxID_ANY, &f.subject, f.targets);
    d.caseNumberField()->SetValue("c1");
    d.evidenceNumberField()->SetValue("e2");
    d.examinerNameField()->SetValue("x3");
    d.descriptionField()->SetValue("d4\nline \"two\"");
    d.notesField()->SetValue("n5\n");
    // Index 1 selects the backslash device name, checked below as korvane/target.
    d.targetField()->SetSelection(1);
    d.hashField()->SetValue("sha256");  // typed: passed on as it is
    d.imageNameField()->SetValue("i 6");
    d.imageDirectoryField()->SetValue("/p7");
    kv_json_obj *doc = nullptr;
    // getObject returns 0 on success and leaves a new document in doc, freed at the end of the
    // test.
    ASSERT_EQ(0, d.getObject(&doc));
    struct {
        const char *section, *key, *value;
    } members[] = {
        {"ewf", "case_number", "c1"},           {"ewf", "evidence_number", "e2"},
        {"ewf", "examiner_name", "x3"},         {"ewf", "unique_description", "d4\nline \"two\""},
        {"ewf", "notes", "n5\n"},               {"korvane", "subject", "10.0.0.1:3262/sub"},
        {"korvane", "target", "\\\\.\\C:"},     {"imager", "hash", "sha256"},
        {"imager", "image_name", "i 6"},        {"imager", "image_path", "/p7"},
    };
    for (auto &m : members) {
        kv_json_obj *section = nullptr;
        ASSERT_EQ(0, kv_json_obj_get_object(doc, m.section, &section)) << m.section;
        const char *text = nullptr;
        size_t length = 0;
        // The string is read with its length, so embedded newlines and quotes compare exactly.
        EXPECT_EQ(0, kv_json_obj_get_string(section, m.key, &text, &length)) << m.key;
        // A missing key leaves text null; it is read as empty so the comparison fails with a
        // message instead of dereferencing null.
        EXPECT_EQ(std::string(text ? text : "", length), m.value) << m.key;
        // Each section looked up is freed after use, as the document is at the end.
        kv_json_obj_free(&section);
    }
    kv_json_obj_free(&doc);
}

// ---- inside the running console

namespace {

// The fake kv_exa answers by its whole argument string. The cache lists two subjects: the first
// one's cache holds two targets and the second one's none. Active subjects are none, and anything
// else gets "{}". selectSubject waits for 2 and for 0 device rows accordingly.
const char *kExa = R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"h1","address":"10.0.0.1","port":"3262"},
  {"hostname":"bare","address":"10.0.0.2","port":"3262"}]}' ;;
"cache --json -s 10.0.0.1:3262") echo '{"targets":[{"name":"sda","block_count":"2048","block_size":512},
  {"name":"sdb","block_count":"2048","block_size":512}]}' ;;
"cache --json -s 10.0.0.2:3262") echo '{"targets":[]}' ;;
"active --json") echo '{"subjects":[]}' ;;
*) echo '{}' ;;
esac)";

// The fake kv_ace reports no cached and no active subjects, so the subject list holds only
// kv_exa's two.
const char *kAce = R"(case "$*" in
"cache --json") echo '{"subjects":[]}' ;;
"active --json") echo '{"subjects":[]}' ;;
*) echo '{}' ;;
esac)";

// kv_img: "status" answers status.json (or fails with status.fail's text and
// exit 7); every other command logs its arguments, each in <>, to args.log.
std::string imgScript(const std::string &dir)
{
    // The tool folder is quoted once here and used in every path of the script, so blanks in it
    // stay inside one word.
    const std::string d = "'" + dir + "'";
    // "status" prints status.fail and exits 7 when that file exists, else prints status.json. Any
    // other call writes each argument wrapped in <> followed by a newline to args.log, one line
    // per call. For example, start -c "/c/image/case 117 a/json" -d -v becomes
    // "<start><-c></c/image/case 117 a/json><-d><-v>", so a blank inside an argument is visible as
    // such.
    return "case \"$1\" in\n"
           "status) if [ -f " + d + "/status.fail ]; then cat " + d + "/status.fail; exit 7; fi\n"
           "  cat " + d + "/status.json ;;\n"
           "*) for a in \"$@\"; do printf '<%s>' \"$a\"; done >> " + d + "/args.log; echo >> " + d + "/args.log ;;\n"
           "esac";
}

// Builds the answer a status poll would deliver, straight from JSON text, so that applyStatus can
// be driven without the queue. The answer is allocated here and handed to applyStatus; the tests
// never free it afterwards.
kvImageAnswer *statusAnswer(const std::string &json)
{
    kv_json_obj *doc = nullptr;
    // The length passed includes the terminating NUL. A decode failure is recorded as a test
    // failure, and loading then goes on with whatever doc holds.
    EXPECT_EQ(0, kv_json_obj_decode(&doc, json.c_str(), json.size() + 1)) << json;
    auto *answer = new kvImageAnswer;
    answer->records = std::make_unique<kv_image_map>();
    kv_image_status_load(doc, *answer->records);
    kv_json_obj_free(&doc);
    return answer;
}

// Builds one member of a status answer, every value as a JSON string. A null reason omits the
// reason key, while "" gives an empty one. entry("z", "staged", "0", "0") yields
// "z":{"status":"staged","offset":"0","length":"0","read_bps":"0","image_info":""}.
std::string entry(const char *name, const char *status, const char *offset, const char *length,
                  const char *bps = "0", const char *info = "", const char *reason = nullptr)
{
    return std::string("\"") + name + "\":{\"status\":\"" + status + "\",\"offset\":\"" + offset +
           "\",\"length\":\"" + length + "\",\"read_bps\":\"" + bps + "\",\"image_info\":\"" + info + "\"" +
           (reason ? std::string(",\"reason\":\"") + reason + "\"" : std::string()) + "}";
}

// Joins entries into one object, putting a comma before every entry but the first (out.size() > 1
// once anything follows the "{"); no entries give "{}", the empty answer.
std::string answerOf(const strings &entries)
{
    std::string out = "{";
    for (const std::string &e : entries)
        out += (out.size() > 1 ? "," : "") + e;
    return out + "}";
}

// The image-life lines of the Output page so far, without their times.
strings imageSaid()
{
    // Output lines are "<time> <text>". A line is kept when the text after its first blank starts
    // with "image ", and it is kept without the time, so lines can be compared across runs.
    strings out;
    std::istringstream text(outputText());
    for (std::string line; std::getline(text, line);) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, 6, "image ") == 0)
            out.push_back(line.substr(blank + 1));
    }
    return out;
}
// The record's image-state lines so far, each as "<name> <previous> ->
// <state> <percent>% <offset>/<length> [<reason>] {<algorithm> <hex> ...}
// <info>".
strings imageStates()
{
    strings out;
    for (const std::string &line : recordLines()) {
        json_t *value = json_loads(line.c_str(), 0, nullptr);
        auto text = [&](const char *key) {
            const char *t = json_string_value(json_object_get(value, key));
            return std::string(t ? t : "<none>");
        };
        if (text("kind") == "image-state") {
            std::string hashes;
            size_t i;
            json_t *hash;
            // json_array_foreach on a missing hashes member runs no iteration, giving "{}";
            // otherwise the pairs are joined as "md5 <hex> sha1 <hex>" in the record's order.
            json_array_foreach(json_object_get(value, "hashes"), i, hash)
                hashes += (hashes.empty() ? "" : " ") + std::string(json_string_value(json_object_get(hash, "algorithm"))) +
                          " " + json_string_value(json_object_get(hash, "hex"));
            // percent is read as an integer and shows 0 when absent. Offset and length are the
            // record's strings, so "30/200" with 15% is one reconnecting step.
            out.push_back(text("name") + " " + text("previous") + " -> " + text("state") + " " +
                          std::to_string(json_integer_value(json_object_get(value, "percent"))) + "% " +
                          text("offset") + "/" + text("length") + " [" + text("reason") + "] {" + hashes + "} " +
                          text("info"));
        }
        json_decref(value);
    }
    return out;
}

// Console fixture for the image tests. The cache folder and the guard of its variable are members,
// built before SetUp runs scripts(). The root is therefore set before the console starts, together
// with the three scripted tools and an empty status answer.
class consoleImagesTest : public fakeToolsConsole {
protected:
    ScratchDir cache{"kv-image-cache-"};
    EnvGuard rootGuard{"KORVANE_CACHE_ROOT"};

    void scripts() override
    {
        setenv("KORVANE_CACHE_ROOT", cache.path().c_str(), 1);
        tools.script("kv_exa", kExa);
        tools.script("kv_ace", kAce);
        tools.script("kv_img", imgScript(tools.dir()));
        setStatus("{}");
    }
    void started() override
    {
        // The start-up must have listed both kv_exa subjects and drained the queue, so that no
        // start-up command runs during the test.
        ASSERT_TRUE(WaitFor([&] { return rowCount(subjects()->subjectList()) == 2 && idle(); }));
    }

    static subjectPanel *subjects() { return frame()->getSubjects(); }
    static imagePanel *images() { return frame()->getListNotebook()->getImages(); }
    // Waits up to ten seconds for the text on the Output page, since reports come through the
    // worker and idle processing.
    static bool reported(const std::string &text) { return saidWithin(text, 10000); }

    // Rewrites the file the fake kv_img prints on its next "status" call.
    void setStatus(const std::string &json) const { write_file(tools.dir() + "/status.json", json); }
    // The non-status kv_img calls so far, one line each, as imgScript logs them. Before any such
    // call args.log does not exist and the list is empty.
    strings args() const
    {
        strings lines;
        std::ifstream in(tools.dir() + "/args.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Only the calls logged exactly as "kv_img status --json"; the poll tests count these to see
    // how many status requests were made.
    strings statusCalls() const
    {
        strings out;
        for (const std::string &call : tools.calls())
            if (call == "kv_img status --json")
                out.push_back(call);
        return out;
    }

    // Selects the subject (by the url its row shows) as a click would, and
    // waits for its targets.
    void selectSubject(const std::string &url, size_t devices)
    {
        // Column 2 of the subject list shows the url used to find the row; a missing url stops the
        // test here.
        wxDataViewCtrl *list = subjects()->subjectList();
        const int row = findRow(list, 2, url);
        ASSERT_GE(row, 0) << url;
        selectRow(list, unsigned(row));
        // The device list is filled by the queue's answer to the selection, so both the idle queue
        // and the expected row count are waited for.
        ASSERT_TRUE(WaitFor([&] { return idle() && rowCount(subjects()->deviceList()) == devices; }));
    }

    // The texts of one view row, column by column (the progress column as
    // the number its bar draws).
    static strings rowTexts(unsigned row) { return rowCells(images()->list(), row); }
    // The texts of one view row as screen readers get them: the accessible
    // cells of the view's tree (created on first reading, then kept up to
    // date only by the model's row notifications). Text columns only.
    static strings spokenRow(int row)
    {
        strings out;
        AtkObject *table = gtk_widget_get_accessible(images()->list()->GtkGetTreeView());
        for (int c : {0, 1, 2, 3, 5}) {
            AtkObject *cell = atk_table_ref_at(ATK_TABLE(table), row, c);
            const char *name = cell ? atk_object_get_name(cell) : nullptr;
            out.push_back(name ? name : "<none>");
            if (cell)
                g_object_unref(cell);
        }
        return out;
    }
    // The names of the page's images in the page's order, which the row-order checks compare
    // against.
    static strings names()
    {
        strings out;
        for (imageObject *image : images()->images())
            out.push_back(s(image->name));
        return out;
    }

};

}  // namespace

// Two starts through the dialog: a name with blanks without auto-recover and a plain name with it.
// Each must write the JSON document under the cache, queue exactly one kv_img start call, mark the
// subject busy and disable Image Target until the call has run.
TEST_F(consoleImagesTest, ImageTargetWritesTheDocumentStartsTheImageAndMarksTheSubjectBusy)
{
    selectSubject("10.0.0.1:3262", 2);
    EXPECT_TRUE(enabled(idImageTarget));
    struct {
        const char *name;
        bool recover;
        const char *ending;
    } cases[] = {{"case 117 a", false, "<-d><-v>"}, {"b", true, "<-d><-v><-r>"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls are counted from here so that each case checks only the call it added.
        const size_t before = args().size();
        wxTEST_DIALOG(imageCommands::imageTarget(host(), pages()),
                      expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                          EXPECT_EQ(s(d->subjectField()->GetValue()), "10.0.0.1:3262");
                          EXPECT_EQ(d->targetField()->GetCount(), 2u);
                          d->notesField()->SetValue("line one\nsaid \"two\"");
                          d->targetField()->SetValue("sdb");
                          d->imageNameField()->SetValue(c.name);
                          d->imageDirectoryField()->SetValue(wxString::FromUTF8(tools.dir()));
                          d->autoRecoverBox()->SetValue(c.recover);
                          // checkStart runs the checks Start would run, so the dialog ends with OK
                          // only if they pass, as pressing Start would.
                          return d->checkStart() ? wxID_OK : wxID_CANCEL;
                      }));
        subjectObject *subject = subjects()->selectedSubject();
        ASSERT_NE(subject, nullptr);
        // The subject is busy and the menu item disabled as soon as the dialog has returned,
        // before the queued start has run.
        EXPECT_EQ(subject->busy, 1);
        EXPECT_FALSE(enabled(idImageTarget));
        ASSERT_TRUE(WaitFor([&] { return idle() && subject->busy == 0; }));
        EXPECT_TRUE(enabled(idImageTarget));
        // The document goes to <cache root>/image/<image name>/json, the path the start call
        // passes after -c.
        const std::string document = cache.path() + "/image/" + c.name + "/json";
        const strings calls = args();
        ASSERT_EQ(calls.size(), before + 1);
        // the name with blanks arrives inside one argument
        EXPECT_EQ(calls.back(), "<start><-c><" + document + ">" + c.ending);
        const std::string text = read_file(document);
        // The notes' newline and quotes appear JSON-escaped, and each member is written as "key":
        // value with a blank after the colon.
        EXPECT_NE(text.find("\"notes\": \"line one\\nsaid \\\"two\\\"\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"target\": \"sdb\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"subject\": \"10.0.0.1:3262\""), std::string::npos) << text;
    }
}

// A name whose document already exists: the first dialog ends with OK without any check, the start
// refuses, and the dialog comes back with the name still in it. Cancelling then leaves the old
// document untouched and queues nothing.
TEST_F(consoleImagesTest, TakenNameLeavesItsDocumentAndStartsNothing)
{
    selectSubject("10.0.0.1:3262", 2);
    const std::string folder = cache.path() + "/image/taken";
    // Created only after selectSubject, so the start-up and the subject listing see an empty
    // cache.
    make_entry(cache.path() + "/image", 0755, true);
    make_entry(folder, 0755, true);
    write_file(folder + "/json", "{}");
    wxTEST_DIALOG(imageCommands::imageTarget(host(), pages()),
                  expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                      d->imageNameField()->SetValue("taken");
                      d->imageDirectoryField()->SetValue("/srv");
                      return wxID_OK;
                  }),
                  // the start refused: the dialog comes back, the examiner cancels
                  expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                      EXPECT_EQ(s(d->imageNameField()->GetValue()), "taken");
                      return wxID_CANCEL;
                  }));
    EXPECT_TRUE(reported("image name already exist -- " + folder + "/json"));
    EXPECT_EQ(subjects()->selectedSubject()->busy, 0);
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    EXPECT_TRUE(args().empty());
    EXPECT_EQ(read_file(folder + "/json"), "{}");
}

// A start that fails after the dialog has ended (here: another start took
// the name in between) opens it again with everything typed and the reason.
TEST_F(consoleImagesTest, StartThatFailsAfterTheDialogEndedOpensItAgainWithWhatWasTyped)
{
    // The name is free when checkStart runs inside the first dialog. The lambda creates the
    // document before returning OK, so the collision is found only by the start itself, after the
    // dialog has ended.
    selectSubject("10.0.0.1:3262", 2);
    const std::string folder = cache.path() + "/image/late";
    wxTEST_DIALOG(imageCommands::imageTarget(host(), pages()),
                  expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                      d->caseNumberField()->SetValue("2026-117");
                      d->notesField()->SetValue("seized at\nthe office");
                      d->targetField()->SetValue("sdb");
                      d->imageNameField()->SetValue("late");
                      d->imageDirectoryField()->SetValue("/srv");
                      d->autoRecoverBox()->SetValue(true);
                      EXPECT_TRUE(d->checkStart());
                      make_entry(cache.path() + "/image", 0755, true);
                      make_entry(folder, 0755, true);
                      write_file(folder + "/json", "{}");
                      return wxID_OK;
                  }),
                  expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                      EXPECT_EQ(s(d->caseNumberField()->GetValue()), "2026-117");
                      EXPECT_EQ(s(d->notesField()->GetValue()), "seized at\nthe office");
                      EXPECT_EQ(s(d->targetField()->GetValue()), "sdb");
                      EXPECT_EQ(s(d->imageNameField()->GetValue()), "late");
                      EXPECT_EQ(s(d->imageDirectoryField()->GetValue()), "/srv");
                      EXPECT_TRUE(d->autoRecoverBox()->GetValue());
                      EXPECT_EQ(s(d->reasonLine()->GetLabel()), "image name already exist -- " + folder + "/json");
                      return wxID_CANCEL;
                  }));
    EXPECT_TRUE(reported("image name already exist -- " + folder + "/json"));
    EXPECT_EQ(subjects()->selectedSubject()->busy, 0);
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    EXPECT_TRUE(args().empty());
    EXPECT_EQ(read_file(folder + "/json"), "{}");
}

// Three refusals without any dialog, in order: nothing selected, a subject without targets, and a
// subject marked busy.
TEST_F(consoleImagesTest, ImageTargetRefusesWithoutASubjectItsTargetsOrWhileBusy)
{
    // no dialog opens in any of these (the harness fails any unexpected one)
    imageCommands::imageTarget(host(), pages());
    EXPECT_TRUE(reported("failed to get subject object"));
    selectSubject("10.0.0.2:3262", 0);
    imageCommands::imageTarget(host(), pages());
    EXPECT_TRUE(reported("failed on empty target list"));
    selectSubject("10.0.0.1:3262", 2);
    // busy is set by hand to reach the busy refusal and reset afterwards, so the teardown finds
    // the subject free.
    subjects()->selectedSubject()->busy = 1;
    imageCommands::imageTarget(host(), pages());
    EXPECT_TRUE(reported("subject object is busy"));
    subjects()->selectedSubject()->busy = 0;
}

// Drives applyStatus directly. The first answer fills the page in name order; the second keeps
// surviving rows where they were and appends new ones by name; an empty answer clears the page.
// The menu's image operations follow whether any row exists.
TEST_F(consoleImagesTest, AnswersFillThePageKeepRowsAndAppendNewOnesInNameOrder)
{
    EXPECT_FALSE(enabled(idStopImage));
    // Worked values: b at 50 of 200 gives 25% and 3145728 B/s reads "3 MB/s"; o at 300 of 200
    // shows 150% while the bar draws 100; a is completed, so it shows 100% although 7 of 9.
    images()->applyStatus(statusAnswer(answerOf({entry("b", "started", "50", "200", "3145728", "imaging b"),
                                                 entry("a", "completed", "7", "9", "5000", "md5 0f"),
                                                 entry("z", "staged", "0", "0"),
                                                 entry("o", "started", "300", "200", "1024")})),
                          100);
    EXPECT_EQ(names(), (strings{"a", "b", "o", "z"}));
    // name, info, status, percent, progress, download, elapsed, remaining
    EXPECT_EQ(rowTexts(0), (strings{"a", "md5 0f", "completed", "100%", "100", "", "", ""}));
    EXPECT_EQ(rowTexts(1), (strings{"b", "imaging b", "started", "25%", "25", "3 MB/s", "0:00:00", "0:00:00"}));
    EXPECT_EQ(rowTexts(2), (strings{"o", "", "started", "150%", "100", "1 KB/s", "0:00:00", ""}));
    EXPECT_EQ(rowTexts(3), (strings{"z", "", "staged", "0%", "0", "0 B/s", "", ""}));
    for (int id : {idStopImage, idRestartImage, idRemoveImage})
        EXPECT_TRUE(enabled(id)) << id;

    // The record pointer is kept to prove that a row surviving an answer keeps the same
    // imageObject.
    imageObject *b = images()->findImage("b");
    // a and o are gone, so b and z move up and keep their relative order. c and y are new and
    // appended in name order, c before y, although the answer lists y first.
    images()->applyStatus(statusAnswer(answerOf({entry("z", "staged", "0", "0"), entry("y", "staged", "0", "1"),
                                                 entry("c", "stopped", "1", "4"),
                                                 entry("b", "started", "100", "200", "1048576", "reconnected")})),
                          110);
    // b and z keep their rows (and b its record); c before y at the end
    EXPECT_EQ(names(), (strings{"b", "z", "c", "y"}));
    EXPECT_EQ(images()->findImage("b"), b);
    // the info cell shows the tool's latest text, as the record (and the
    // selection dialog) has it
    EXPECT_EQ(rowTexts(0), (strings{"b", "reconnected", "started", "50%", "50", "1 MB/s", "0:00:10", "0:00:00"}));
    EXPECT_EQ(s(b->info), "reconnected");
    EXPECT_EQ(s(kv_image_row(b)[1]), "reconnected");

    // The one-argument form of applyStatus; with no images left the page has no rows.
    images()->applyStatus(statusAnswer("{}"));
    EXPECT_EQ(images()->rowCount(), 0u);
    for (int id : {idStopImage, idRestartImage, idRemoveImage})
        EXPECT_FALSE(enabled(id)) << id;
}

// A row whose image changes state in place is announced: screen readers
// read the new texts, not those of when they first read the row.
TEST_F(consoleImagesTest, ScreenReadersReadTheNewTextsOfARowThatChangedInPlace)
{
    // The first reading creates the accessible cells; later readings show new texts only if the
    // model notifies each changed row.
    images()->applyStatus(statusAnswer(answerOf({entry("a", "started", "40", "100", "2048", "to /srv/a"),
                                                 entry("b", "staged", "0", "0")})));
    // name, info, status, percent, download
    ASSERT_EQ(spokenRow(0), (strings{"a", "to /srv/a", "started", "40%", "2 KB/s"}));
    ASSERT_EQ(spokenRow(1), (strings{"b", "", "staged", "0%", "0 B/s"}));
    struct {
        strings answer;
        strings a, b;
    } steps[] = {
        {{entry("a", "completed", "100", "100", "0", "md5 0f"), entry("b", "staged", "0", "0")},
         {"a", "md5 0f", "completed", "100%", ""},
         {"b", "", "staged", "0%", "0 B/s"}},
        {{entry("a", "completed", "100", "100", "0", "md5 0f"), entry("b", "started", "3", "12", "1048576")},
         {"a", "md5 0f", "completed", "100%", ""},
         {"b", "", "started", "25%", "1 MB/s"}},
    };
    for (auto &step : steps) {
        images()->applyStatus(statusAnswer(answerOf(step.answer)));
        EXPECT_EQ(spokenRow(0), step.a);
        EXPECT_EQ(spokenRow(1), step.b);
    }
}

// A status call that exits 7, and one whose output is not JSON: each is reported, empties the page
// and disables Stop. The next good answer fills the page again.
TEST_F(consoleImagesTest, FailedOrUnreadableStatusEmptiesThePageAndSaysSo)
{
    struct {
        const char *fail;     // status.fail: exit 7 with this output
        const char *answer;   // else this answer
        const char *report;
    } cases[] = {
        {"imager service down\nsecond line", nullptr, "status --json (exit status 7): imager service down | second line"},
        {nullptr, "not json", "failed to decode image list"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.report);
        images()->applyStatus(statusAnswer(answerOf({entry("a", "started", "1", "2")})));
        // Each case starts from one row, so the empty page afterwards shows that the failure
        // cleared it.
        ASSERT_EQ(images()->rowCount(), 1u);
        if (c.fail)
            write_file(tools.dir() + "/status.fail", c.fail);
        else
            setStatus(c.answer);
        // requestStatus returns true when the status call was queued.
        ASSERT_TRUE(images()->requestStatus());
        EXPECT_TRUE(reported(c.report));
        ASSERT_TRUE(WaitFor([&] { return idle() && images()->rowCount() == 0; }));
        EXPECT_FALSE(enabled(idStopImage));
        // Removed after each case so the next case and the final good answer reach status.json
        // again.
        unlink((tools.dir() + "/status.fail").c_str());
    }
    // the next good answer fills it again
    setStatus(answerOf({entry("back", "stopped", "1", "2")}));
    ASSERT_TRUE(images()->requestStatus());
    EXPECT_TRUE(WaitFor([&] { return images()->rowCount() == 1; }));
    EXPECT_TRUE(enabled(idRestartImage));
}

// The poll timer runs only while the Images page is selected, every 3000 ms, and selecting the
// page also requests the status at once. Waiting at most 2500 ms, less than one period, shows that
// the first request does not wait for the timer.
TEST_F(consoleImagesTest, PollRunsOnlyWhileTheImagesPageIsShown)
{
    listNotebook *pages = frame()->getListNotebook();
    setStatus(answerOf({entry("shown", "started", "1", "2")}));
    ASSERT_FALSE(images()->pollTimer().IsRunning());
    const size_t before = statusCalls().size();
    pages->SetSelection(pages->FindPage(images()));
    EXPECT_TRUE(images()->pollTimer().IsRunning());
    EXPECT_EQ(images()->pollTimer().GetInterval(), 3000);
    // one request at once, not after the first period
    EXPECT_TRUE(WaitFor([&] { return images()->rowCount() == 1; }, 2500));
    EXPECT_EQ(statusCalls().size(), before + 1);

    // Leaving the page stops the timer; the idle wait lets the first request finish before the
    // page is selected again.
    pages->SetSelection(pages->FindPage(subjects()));
    EXPECT_FALSE(images()->pollTimer().IsRunning());
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    pages->SetSelection(pages->FindPage(images()));
    // Coming back requests once more at once, again within less than one period.
    EXPECT_TRUE(WaitFor([&] { return statusCalls().size() == before + 2; }, 2500));
    // The test ends off the Images page, so the poll is stopped before the console closes.
    pages->SetSelection(pages->FindPage(subjects()));
}

TEST_F(consoleImagesTest, StatusRequestIsSkippedWhileTheQueueHoldsACommand)
{
    // A "cat <fifo>" command on the queue; hold() returns once it runs and keeps it blocked, so
    // the queue is busy for certain.
    gate held(tools.dir(), "held");
    frame()->getQueue()->enqueue(kv_command::shellLine(held.command()), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(held.hold());
    const size_t before = statusCalls().size();
    // With a command in the queue requestStatus returns false and queues nothing; the status call
    // count, unchanged after the queue drains, proves it was not merely delayed.
    EXPECT_FALSE(images()->requestStatus());
    ASSERT_TRUE(held.release());
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    EXPECT_EQ(statusCalls().size(), before);
    EXPECT_TRUE(images()->requestStatus());
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    EXPECT_EQ(statusCalls().size(), before + 1);
}

// With nothing listed Stop refuses without a dialog. With six images, each operation offers only
// the states it accepts, sorted by name: Stop started and reconnecting, Restart stopped, Remove
// completed, staged and stopped. A failed image is never offered. Choosing all queues one kv_img
// call per image in that order.
TEST_F(consoleImagesTest, StopRestartRemoveOfferTheAllowedImagesAndQueueOneCommandEach)
{
    // nothing listed: no dialog
    imageCommands::stopImage(host(), pages());
    EXPECT_TRUE(reported("failed on empty image list"));

    images()->applyStatus(statusAnswer(answerOf({entry("run 1", "started", "1", "9"), entry("rc", "reconnecting", "1", "9"),
                                                 entry("st", "stopped", "1", "9"), entry("done", "completed", "9", "9"),
                                                 entry("sg", "staged", "0", "9"), entry("odd", "failed", "0", "9")})));
    struct {
        void (*verb)(pageHost &, const consolePages &);
        strings offered;
        strings commands;
    } cases[] = {
        {imageCommands::stopImage, {"rc", "run 1"}, {"<stop><-n><rc>", "<stop><-n><run 1>"}},
        {imageCommands::restartImage, {"st"}, {"<restart><-n><st><-d><-v>"}},
        {imageCommands::removeImage, {"done", "sg", "st"}, {"<remove><-n><done>", "<remove><-n><sg>", "<remove><-n><st>"}},
    };
    for (auto &c : cases) {
        const size_t before = args().size();
        wxTEST_DIALOG(c.verb(host(), pages()), expectDialog<selectImageDialog>([&](selectImageDialog *d) {
                          EXPECT_EQ(s(d->GetTitle()), "Select Image(s)");
                          strings offered;
                          for (int r = 0; r < d->leftList()->GetItemCount(); r++)
                              offered.push_back(s(d->leftList()->GetItemText(r)));
                          EXPECT_EQ(offered, c.offered);
                          // Moving every offered image to the chosen side, then ending the dialog
                          // with the result Select would give.
                          d->move(selectDialog::idMoveAllRight);
                          return d->selectResult();
                      }));
        ASSERT_TRUE(WaitFor([&] { return idle(); }));
        const strings all = args();
        EXPECT_EQ(strings(all.begin() + before, all.end()), c.commands);
    }

    // no stopped image: restart opens nothing
    images()->applyStatus(statusAnswer(answerOf({entry("run 1", "started", "1", "9")})));
    // The Output page's length before the call, so only text written after it is searched for the
    // refusal.
    const std::string out = outputText();
    imageCommands::restartImage(host(), pages());
    EXPECT_TRUE(WaitFor([&] {
        const std::string now = outputText();
        return now.size() > out.size() && now.find("failed on empty image list", out.size()) != std::string::npos;
    }));
}

// The dialog's loop handles answers: what was chosen is looked up again and
// checked against the state it has now.
TEST_F(consoleImagesTest, ChosenImageThatGoesOrChangesWhileTheDialogIsOpenIsSkipped)
{
    // Each case opens an operation's dialog, chooses all, and applies a new answer while the
    // dialog is still open. The chosen images are looked up again when the dialog ends: one that
    // is gone, or whose state the operation no longer accepts, is reported and skipped; the rest
    // are queued.
    struct {
        const char *what;
        void (*verb)(pageHost &, const consolePages &);
        strings before, during;  // answers
        std::string report;
        strings commands;
    } cases[] = {
        {"gone", imageCommands::removeImage,
         {entry("a", "stopped", "1", "9"), entry("b", "stopped", "1", "9")}, {entry("b", "stopped", "1", "9")},
         "image no longer listed, skipped -- a", {"<remove><-n><b>"}},
        {"stopped meanwhile", imageCommands::stopImage,
         {entry("a", "started", "1", "9"), entry("b", "started", "1", "9")},
         {entry("a", "stopped", "2", "9"), entry("b", "started", "2", "9")},
         "image is stopped now, skipped -- a", {"<stop><-n><b>"}},
        {"restarted meanwhile", imageCommands::restartImage,
         {entry("a", "stopped", "1", "9"), entry("b", "stopped", "1", "9")},
         {entry("a", "stopped", "1", "9"), entry("b", "started", "0", "9")},
         "image is started now, skipped -- b", {"<restart><-n><a><-d><-v>"}},
        {"started again meanwhile", imageCommands::removeImage,
         {entry("a", "stopped", "1", "9")}, {entry("a", "started", "1", "9")},
         "image is started now, skipped -- a", {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the call log makes args() hold only this case's calls.
        unlink((tools.dir() + "/args.log").c_str());
        images()->applyStatus(statusAnswer(answerOf(c.before)));
        const std::string out = outputText();
        wxTEST_DIALOG(c.verb(host(), pages()), expectDialog<selectImageDialog>([&](selectImageDialog *d) {
                          d->move(selectDialog::idMoveAllRight);
                          // an answer handled by the dialog's loop
                          images()->applyStatus(statusAnswer(answerOf(c.during)));
                          return d->selectResult();
                      }));
        EXPECT_TRUE(WaitFor([&] {
            const std::string now = outputText();
            return now.size() > out.size() && now.find(c.report, out.size()) != std::string::npos;
        }));
        ASSERT_TRUE(WaitFor([&] { return idle(); }));
        EXPECT_EQ(args(), c.commands);
    }
}

// The read-only details line shows "<name> -- <status>: <info>" for the selected row. It follows a
// new answer for that row and empties when the row goes.
TEST_F(consoleImagesTest, DetailsLineShowsTheWholeInfoOfTheSelectedImage)
{
    images()->applyStatus(statusAnswer(answerOf({entry("a", "started", "1", "9", "0", "imaging to /srv/a.E01")})));
    selectRow(images()->list(), unsigned(findRow(images()->list(), 0, "a")));
    EXPECT_EQ(s(images()->detailsLine()->GetValue()), "a -- started: imaging to /srv/a.E01");

    const std::string hashes = "md5 5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b, sha1 0123456789abcdef0123456789abcdef01234567";
    images()->applyStatus(statusAnswer(answerOf({entry("a", "completed", "9", "9", "0", hashes.c_str())})));
    // a finished image's info cell no longer reads "imaging to ..."
    EXPECT_EQ(rowTexts(0)[1], hashes);
    EXPECT_EQ(s(images()->detailsLine()->GetValue()), "a -- completed: " + hashes);
    EXPECT_FALSE(images()->detailsLine()->IsEditable());

    images()->applyStatus(statusAnswer("{}"));
    EXPECT_EQ(s(images()->detailsLine()->GetValue()), "");
}

// A start the queue refuses (here: kv_img was not found) starts nothing and
// takes nothing: the document written for it goes again with its folder, the
// subject stays free, and the dialog comes back so the examiner can cancel.
TEST_F(consoleImagesTest, StartTheQueueRefusesLeavesTheNameFree)
{
    // Clearing kv_img's path makes the queue refuse the start; the old path is put back once the
    // dialogs are done.
    selectSubject("10.0.0.1:3262", 2);
    const wxString img = host().toolPath(kvToolImg);
    host().setToolPath(kvToolImg, wxString());
    const std::string folder = cache.path() + "/image/refused";
    wxTEST_DIALOG(imageCommands::imageTarget(host(), pages()),
                  expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                      d->targetField()->SetValue("sdb");
                      d->imageNameField()->SetValue("refused");
                      d->imageDirectoryField()->SetValue("/srv");
                      return wxID_OK;
                  }),
                  expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                      EXPECT_EQ(s(d->imageNameField()->GetValue()), "refused");
                      // After a queue refusal the dialog comes back with the reason line pointing
                      // to the Output page, since the queue's reason is written there.
                      EXPECT_EQ(s(d->reasonLine()->GetLabel()), "the image did not start: the Output page says why");
                      return wxID_CANCEL;
                  }));
    host().setToolPath(kvToolImg, img);
    EXPECT_TRUE(reported("failed to queue a command without a tool"));
    // The document written for the refused start and its folder are both gone, so the name can be
    // used again.
    EXPECT_FALSE(exists(folder + "/json"));
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(subjects()->selectedSubject()->busy, 0);
    ASSERT_TRUE(WaitFor([&] { return idle(); }));
    EXPECT_TRUE(args().empty());
}

// ---- the image's life

// Each change of an image's state between two answers is said once on the
// Output page and written once as an image-state line of the record; the
// first answer only finds the states, and a failed answer changes none of
// them (the answer after it is told against the one before it).
TEST_F(consoleImagesTest, EachStateChangeIsSaidOnceOnTheOutputAndInTheRecord)
{
    // Each step applies one answer, adds the lines it should produce to the running expected
    // lists, and compares the whole Output and record lists. Earlier lines are thus checked again
    // and never repeated.
    const char *hashes = "md5 5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b, sha1 0123456789abcdef0123456789abcdef01234567";
    const std::string a0 = entry("a", "started", "10", "100", "0", "imaging to /srv/a.E01");
    const std::string a1 = entry("a", "completed", "100", "100", "0", hashes);
    const std::string b0 = entry("b", "started", "10", "200", "1024");
    // Worked value: 30 of 200 gives the 15% in the reconnecting state line.
    const std::string b1 = entry("b", "reconnecting", "30", "200", "0", "subject disconnected at offset 30; reconnecting");
    // 40 of 200 gives 20%. The reason argument is what the Output line and the record's [reason]
    // show; the info text follows the closing brace.
    const std::string b2 = entry("b", "stopped", "40", "200", "0", "subject disconnected at offset 40",
                                 "subject disconnected");
    const std::string c = entry("c", "stopped", "5", "100", "0", "stopped by examiner at offset 5", "stopped by request");
    const std::string d = entry("d", "completed", "100", "100", "0", "md5 0f0f0f0f");
    struct {
        const char *what;
        strings answer;  // none: the answer failed
        strings said;    // what the Output page says of it
        strings states;  // the image-state lines it adds
    } steps[] = {
        {"the first answer only finds the states", {a0, b0, c, d}, {}, {}},
        {"completed, with the hashes in the tool's order",
         {a1, b0, c, d},
         {"image a completed -- md5 5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b, sha1 0123456789abcdef0123456789abcdef01234567"},
         {"a started -> completed 100% 100/100 [] {md5 5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b sha1 "
          "0123456789abcdef0123456789abcdef01234567} " + std::string(hashes)}},
        {"the same states again", {a1, b0, c, d}, {}, {}},
        {"reconnecting",
         {a1, b1, c, d},
         {"image b reconnecting"},
         {"b started -> reconnecting 15% 30/200 [] {} subject disconnected at offset 30; reconnecting"}},
        {"a failed answer", {}, {}, {}},
        {"stopped by the subject's disconnect, told against the answer before the failed one",
         {a1, b2, c, d},
         {"image b stopped -- subject disconnected"},
         {"b reconnecting -> stopped 20% 40/200 [subject disconnected] {} subject disconnected at offset 40"}},
        {"no longer listed, and newly listed",
         {a1, b2, c, entry("e", "staged", "0", "64")},
         {"image d removed", "image e staged"},
         {"d completed -> removed 100% 100/100 [] {md5 0f0f0f0f} md5 0f0f0f0f", "e  -> staged 0% 0/64 [] {} "}},
    };
    strings said, states;
    for (auto &step : steps) {
        SCOPED_TRACE(step.what);
        // A default-built answer without records stands for a failed one. It changes no known
        // state, so the next answer is told against the one before it.
        images()->applyStatus(step.answer.empty() ? new kvImageAnswer : statusAnswer(answerOf(step.answer)));
        said.insert(said.end(), step.said.begin(), step.said.end());
        states.insert(states.end(), step.states.begin(), step.states.end());
        // Record and Output writes are queued; WaitFor pumps events until nothing is left waiting,
        // so the reads below see every line.
        ASSERT_TRUE(WaitFor([&] { return kv_output_waiting() == 0; }));
        EXPECT_EQ(imageSaid(), said);
        EXPECT_EQ(imageStates(), states);
    }
}

// The same through kv_img itself: the console's first status answer after
// start-up says nothing of what it finds; the next one tells the change.
TEST_F(consoleImagesTest, FirstAnswerOfTheToolFindsTheStatesTheNextTellsTheChange)
{
    // The same path through the fake kv_img and the queue. The first answer lists a and b
    // silently; the second stops a with a reason, and 2 of 4 gives the 50% in its state line.
    setStatus(answerOf({entry("a", "started", "1", "4", "0", "imaging"), entry("b", "stopped", "1", "4", "0", "")}));
    ASSERT_TRUE(images()->requestStatus());
    ASSERT_TRUE(WaitFor([&] { return idle() && images()->rowCount() == 2; }));
    setStatus(answerOf({entry("a", "stopped", "2", "4", "0", "stopped by examiner at offset 2", "stopped by request"),
                        entry("b", "stopped", "1", "4", "0", "")}));
    ASSERT_TRUE(images()->requestStatus());
    // findImage is only dereferenced here after the wait above has seen the two rows.
    ASSERT_TRUE(WaitFor([&] { return idle() && images()->findImage("a")->status == "stopped"; }));
    ASSERT_TRUE(saidWithin("image a stopped -- stopped by request"));
    EXPECT_EQ(imageSaid(), (strings{"image a stopped -- stopped by request"}));
    EXPECT_EQ(imageStates(),
              (strings{"a started -> stopped 50% 2/4 [stopped by request] {} stopped by examiner at offset 2"}));
}

// A stop without the tool's reason says what the tool wrote instead, or
// that it gave none; a completion without hashes says the tool's text.
TEST(imageLife, OutputLinesOfEachChange)
{
    // Calls kv_image_change directly with "started" as the previous state and checks the Output
    // line for each case. Completed shows the info when present. Stopped shows the reason, else
    // the info, else "no reason given". removed wins over any status, and an empty status reads
    // "has no state".
    struct {
        const char *status, *info, *reason;
        bool removed;
        const char *said;
    } cases[] = {
        {"completed", "md5 00112233445566778899aabbccddeeff", "", false,
         "image x completed -- md5 00112233445566778899aabbccddeeff"},
        {"completed", "sha1 0123456789abcdef0123456789abcdef01234567, md5 00112233445566778899aabbccddeeff", "", false,
         "image x completed -- sha1 0123456789abcdef0123456789abcdef01234567, md5 00112233445566778899aabbccddeeff"},
        {"completed", "done", "", false, "image x completed -- done"},
        {"completed", "", "", false, "image x completed"},
        {"stopped", "subject disconnected at offset 9", "subject disconnected", false,
         "image x stopped -- subject disconnected"},
        {"stopped", "stopped by examiner at offset 9", "", false, "image x stopped -- stopped by examiner at offset 9"},
        {"stopped", "", "", false, "image x stopped -- no reason given"},
        {"stopped", "", "line\nbreak", false, "image x stopped -- line\xEF\xBF\xBD" "break"},
        {"reconnecting", "subject disconnected; reconnecting", "", false, "image x reconnecting"},
        {"started", "imaging", "", false, "image x started"},
        {"completed", "md5 00112233445566778899aabbccddeeff", "", true, "image x removed"},
        {"", "", "", false, "image x has no state"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.said);
        // A bare imageObject with only the fields the change text reads; no console state is
        // involved.
        imageObject image;
        image.name = "x";
        image.status = c.status;
        image.info = wxString::FromUTF8(c.info);
        image.reason = wxString::FromUTF8(c.reason);
        EXPECT_EQ(s(kv_image_change_text(kv_image_change(image, "started", c.removed))), c.said);
    }
}

// A stopped image holds only part of its target: its status cell says so and
// its details line says how far it got and why it stopped.
TEST_F(consoleImagesTest, StoppedRowIsMarkedIncompleteWithTheOffsetReached)
{
    // A stopped row's status cell and its spoken text add "(incomplete)", and its details line
    // gives the offset reached, the length, the reason and then the info. Without reason and info
    // only the offset part remains. Other states are shown as the tool gave them.
    struct {
        std::string entry;
        const char *status;   // the status cell
        const char *details;  // the details line once selected
    } cases[] = {
        {entry("x", "stopped", "500", "1000", "0", "subject disconnected at offset 500", "subject disconnected"),
         "stopped (incomplete)",
         "x -- stopped (incomplete): stopped at 500 of 1000 bytes, subject disconnected -- subject disconnected at "
         "offset 500"},
        {entry("x", "stopped", "7", "9", "0", "", nullptr), "stopped (incomplete)",
         "x -- stopped (incomplete): stopped at 7 of 9 bytes"},
        {entry("x", "started", "7", "9", "0", "imaging to /srv/x.E01"), "started", "x -- started: imaging to /srv/x.E01"},
        {entry("x", "completed", "9", "9", "0", "md5 0f"), "completed", "x -- completed: md5 0f"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.entry);
        images()->applyStatus(statusAnswer(answerOf({c.entry})));
        selectRow(images()->list(), 0);
        EXPECT_EQ(rowTexts(0)[2], c.status);
        EXPECT_EQ(spokenRow(0)[2], c.status);
        EXPECT_EQ(s(images()->detailsLine()->GetValue()), c.details);
        // what the tool said stays what the actions go by
        EXPECT_EQ(s(kv_image_row(images()->findImage("x"))[2]), s(images()->findImage("x")->status));
    }
}

namespace {

// The console with the stand-in kv_img on the demo world (the other tools
// answer "{}"): its imagers really run, stop and reconnect.
class standinImagesTest : public fakeToolsConsole {
protected:
    // Declared before the fixture's SetUp runs, so KV_STANDIN_HOME already points at the demo
    // world when the console starts; evidence holds the documents and images the tests start.
    standinWorld world{"demo"};
    ScratchDir evidence{"kv-evidence-"};

    void scripts() override
    {
        tools.script("kv_img", "exec '" + standinWorld::bin() + "/kv_img' \"$@\"");
    }

    static imagePanel *images() { return frame()->getListNotebook()->getImages(); }

    // Starts kv_img on an image of fbsd-gw01's disk, which drops the
    // connection once at half way.
    void startImage(const std::string &name, bool recover) const
    {
        const std::string document = evidence / (name + ".json");
        write_file(document, "{\"ewf\":{\"case_number\":\"C-1\",\"evidence_number\":\"E-1\",\"examiner_name\":\"R. Quill\","
                             "\"unique_description\":\"gateway disk\",\"notes\":\"\"},"
                             "\"korvane\":{\"subject\":\"10.20.1.1:3262/sub\",\"target\":\"/dev/ada0\"},"
                             "\"imager\":{\"hash\":\"md5 & sha1\",\"image_name\":\"" + name + "\",\"image_path\":\"" +
                                 evidence.path() + "\"}}");
        // The same arguments the console's start uses; recover adds -r, as the auto-recover box
        // does.
        std::vector<std::string> args = {"start", "-c", document, "-d", "-v"};
        if (recover)
            args.push_back("-r");
        std::string out;
        // The tool's output is printed only when the start does not exit with 0.
        ASSERT_EQ(0, world.tool("kv_img", args, &out)) << out;
    }
    static std::string statusOf(const std::string &name)
    {
        // Empty when the page has no image of that name yet, so the wait below can poll before the
        // first answer lists it.
        const imageObject *image = images()->findImage(name);
        return image ? s(image->status) : std::string();
    }
};

}  // namespace

// The stand-in's disconnects as the examiner follows them on the Images
// page: the image without recovery stops because the subject went away
// (told apart from a stop the examiner asked for); the one with recovery
// reconnects and completes. Each change reaches the Output page and the
// record as it happens.
TEST_F(standinImagesTest, DisconnectStopReconnectAndCompletionReachTheOutputAndTheRecord)
{
    listNotebook *pages = frame()->getListNotebook();
    // Selecting the Images page starts the poll, whose first answer finds the demo world's three
    // images without saying anything.
    pages->SetSelection(pages->FindPage(images()));
    // the demo world's three images: the first answer only finds them
    ASSERT_TRUE(WaitFor([&] { return images()->rowCount() == 3; }));
    startImage("cut", false);
    startImage("ride", true);
    // Up to two minutes for both imagers to reach their final states through the disconnect.
    ASSERT_TRUE(WaitFor([&] { return statusOf("cut") == "stopped" && statusOf("ride") == "completed"; }, 120000));
    // Selecting the first page stops the poll, so no further answer changes the states while they
    // are read.
    pages->SetSelection(0);

    const imageObject *ride = images()->findImage("ride");
    // The completion line is built from ride's final info, which must name an md5 hash.
    const std::string completed = "image ride completed -- " + s(ride->info);
    ASSERT_NE(s(ride->info).find("md5 "), std::string::npos) << s(ride->info);
    ASSERT_TRUE(WaitFor([&] { return kv_output_waiting() == 0; }));
    const strings said = imageSaid();
    // Each of the three lines must be said exactly once, however many polls fell between the
    // changes.
    for (const std::string &line : {std::string("image cut stopped -- subject disconnected"),
                                    std::string("image ride reconnecting"), completed})
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line;
    // nothing was said of the images the first answer found
    for (const std::string &line : said)
        EXPECT_EQ(line.find("image case-"), std::string::npos) << line;

    strings cut, rideStates;
    for (const std::string &line : imageStates()) {
        if (line.rfind("cut ", 0) == 0)
            cut.push_back(line);
        if (line.rfind("ride ", 0) == 0)
            rideStates.push_back(line.substr(0, line.find(' ', line.find("-> ") + 3)));
    }
    ASSERT_FALSE(cut.empty());
    // cut's last state line must be a stop carrying the disconnect as its reason, not a stop asked
    // for by the examiner.
    EXPECT_NE(cut.back().find("-> stopped"), std::string::npos) << cut.back();
    EXPECT_NE(cut.back().find("[subject disconnected]"), std::string::npos) << cut.back();
    // seen reconnecting (for longer than a poll), and completed at last; the
    // answers between them depend on when the polls fell
    const auto reconnecting = std::find_if(rideStates.begin(), rideStates.end(), [](const std::string &line) {
        return line.find("-> reconnecting") != std::string::npos;
    });
    EXPECT_NE(reconnecting, rideStates.end()) << ::testing::PrintToString(rideStates);
    ASSERT_FALSE(rideStates.empty());
    // ride's last state line must end in completed, whatever steps came before it.
    EXPECT_EQ(rideStates.back().substr(rideStates.back().find("->")), "-> completed");
}
