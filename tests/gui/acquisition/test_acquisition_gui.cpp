// Image > Acquisition Report... and Image > Export CASE Record... in a
// console on fake tools: their menu states, the selected image against the
// image dialog, the save dialog's offer, the question before an existing
// file is replaced, and what the written files hold (never a credential).
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "acquisitionCommands.h"
#include "consoleHost.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "imageCommands.h"
#include "imagePanel.h"
#include "imageTargetDialog.h"
#include "kv_command.h"
#include "kv_json.h"
#include "kv_options.h"
#include "kv_output.h"
#include "kv_record.h"
#include "listNotebook.h"
#include "selectImageDialog.h"
#include "subjectPanel.h"
#include "test_support.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

std::string s(const wxString &text)
{
    return text.utf8_string();
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

const char *kExa = R"(case "$*" in
"cache --json") echo '{"subjects":[{"hostname":"lab-ubuntu-07","address":"10.0.0.1","port":"3262","platform":"x86_64","version":"4.2.1"}]}' ;;
"cache --json -s 10.0.0.1:3262") echo '{"targets":[{"name":"sdb","block_count":"2048","block_size":512}]}' ;;
"active --json") echo '{"subjects":[]}' ;;
*) echo '{}' ;;
esac)";

const char *kAce = R"(case "$*" in
"cache --json") echo '{"subjects":[]}' ;;
"active --json") echo '{"subjects":[]}' ;;
*) echo '{}' ;;
esac)";

const std::string kMd5 = "0123456789abcdef0123456789abcdef";
const std::string kSha1 = "89abcdef0123456789abcdef0123456789abcdef";
// a credential a command about the image carried
const std::string kSecret = "Tr0ub4dor&3-never-shown";

// The case fields as typed: markup, quotes and line breaks.
const std::string kCaseNumber = "2026/117 <script>alert(1)</script>";
const std::string kNotes = "seized at \"the office\"\nsecond line & <b>bold</b>";

class acquisitionGuiTest : public fakeToolsConsole {
protected:
    ScratchDir cache{"kv-image-cache-"};
    EnvGuard rootGuard{"KORVANE_CACHE_ROOT"};

    void scripts() override
    {
        setenv("KORVANE_CACHE_ROOT", cache.path().c_str(), 1);
        tools.script("kv_exa", kExa);
        tools.script("kv_ace", kAce);
        const std::string d = "'" + tools.dir() + "'";
        tools.script("kv_img", "case \"$1\" in\nstatus) cat " + d + "/status.json ;;\n*) : ;;\nesac");
        setStatus("{}");
    }
    void started() override
    {
        ASSERT_TRUE(WaitFor([&] { return rowCount(subjects()->subjectList()) == 1 && idle(); }));
    }

    static subjectPanel *subjects() { return frame()->getSubjects(); }
    static imagePanel *images() { return frame()->getListNotebook()->getImages(); }

    void setStatus(const std::string &json) const { write_file(tools.dir() + "/status.json", json); }
    void setImage(const std::string &name, const std::string &status, const std::string &info) const
    {
        setStatus("{\"" + name + "\":{\"status\":\"" + status +
                  "\",\"offset\":\"1048576\",\"length\":\"1048576\",\"read_bps\":\"0\",\"image_info\":\"" + info +
                  "\"}}");
    }
    // Asks for the status (once the queue is idle: the page asks only then)
    // and waits until the page shows rows rows.
    static void poll(unsigned rows)
    {
        ASSERT_TRUE(idle());
        ASSERT_TRUE(images()->requestStatus());
        ASSERT_TRUE(WaitFor([&] { return idle() && images()->rowCount() == rows; })) << outputText();
    }

    // Starts an image of the subject's target through the Image Target
    // dialog with hostile case fields, runs a command about it that carries a
    // credential, and lets the tool report it completed with its hashes.
    void imageCompleted(const std::string &name)
    {
        wxDataViewCtrl *list = subjects()->subjectList();
        const int row = findRow(list, 2, "10.0.0.1:3262");
        ASSERT_GE(row, 0);
        selectRow(list, unsigned(row));
        ASSERT_TRUE(WaitFor([&] { return idle() && rowCount(subjects()->deviceList()) == 1; }));
        wxTEST_DIALOG(imageCommands::imageTarget(host(), pages()),
                      expectDialog<imageTargetDialog>([&](imageTargetDialog *d) {
                          d->caseNumberField()->SetValue(wxString::FromUTF8(kCaseNumber));
                          d->evidenceNumberField()->SetValue("E-7 \"disk\"");
                          d->examinerNameField()->SetValue("A. Examiner");
                          d->descriptionField()->SetValue("laptop\ndisk");
                          d->notesField()->SetValue(wxString::FromUTF8(kNotes));
                          d->targetField()->SetValue("sdb");
                          d->imageNameField()->SetValue(wxString::FromUTF8(name));
                          d->imageDirectoryField()->SetValue(wxString::FromUTF8(tools.dir()));
                          return d->checkStart() ? wxID_OK : wxID_CANCEL;
                      }));
        ASSERT_TRUE(WaitFor([&] { return idle(); }));
        kv_command withSecret(host().toolPath(kvToolImg));
        withSecret.word("stop").word("-n").value(wxString::FromUTF8(name)).word("-p").secret(wxString::FromUTF8(kSecret));
        ASSERT_TRUE(host().enqueue(withSecret, kv_print_cb));
        setImage(name, "completed", "md5 " + kMd5 + ", sha1 " + kSha1);
        poll(1);
    }

    // The report's pair of paths in folder.
    static std::pair<std::string, std::string> pairIn(const std::string &folder)
    {
        return {folder + "/report.html", folder + "/report.txt"};
    }
};

// What a save dialog was opened with, and the path it then gives back.
struct saveOffer {
    std::string folder, name, title;
};

std::function<int(wxFileDialog *)> saveAs(const std::string &path, saveOffer *offer)
{
    return [path, offer](wxFileDialog *d) {
        offer->folder = s(d->wxFileDialogBase::GetDirectory());
        offer->name = s(d->wxFileDialogBase::GetFilename());
        offer->title = s(d->GetMessage());
        d->SetPath(wxString::FromUTF8(path));
        WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
        return wxID_OK;
    };
}

}  // namespace

// The names the save dialog offers: a typed text never makes a folder, an
// empty one leaves the bare suffix, and no name outgrows a folder entry.
TEST(acquisitionFileNames, OfferedNamesAreSafe)
{
    struct nameCase {
        const char *what;
        std::string text, suffix, expected;
    } cases[] = {
        {"plain", "2026-117", "case record.jsonld", "2026-117 case record.jsonld"},
        {"a slash", "2026/117", "case record.jsonld", "2026_117 case record.jsonld"},
        {"only slashes", "../..", "case record.jsonld", ".._.. case record.jsonld"},
        {"empty", "", "case record.jsonld", "case record.jsonld"},
        {"a line break", "a\nb\tc", "acquisition report.html", "a b c acquisition report.html"},
        {"a control character", std::string("a\x01") + "b", "x", "a\xE2\x90\x81" "b x"},
        {"invalid UTF-8", "a\xff", "x", "a\xEF\xBF\xBD x"},
    };
    for (const nameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kv_acquisition_file_name(c.text, c.suffix), c.expected);
    }
    // long: cut at a character boundary, the suffix kept
    const std::string longName = kv_acquisition_file_name(std::string(199, 'a') + "\xC3\xA9\xC3\xA9", "x.html");
    EXPECT_EQ(longName, std::string(199, 'a') + " x.html");
    EXPECT_LE(kv_acquisition_file_name(std::string(100000, 'n'), "acquisition report.html").size(), 255u);
}

TEST(acquisitionFileNames, TheTextTwinSitsBesideThePage)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/a acquisition report.html", "/d/a acquisition report.txt"},
        {"/d/A.HTML", "/d/A.txt"},
        {"/d/a.htm", "/d/a.txt"},
        {"/d/report", "/d/report.txt"},
        {"/d/.html", "/d/.html.txt"},
        {"/d/a.html.bak", "/d/a.html.bak.txt"},
    };
    for (const auto &[page, twin] : cases)
        EXPECT_EQ(kv_acquisition_text_path(page), twin) << page;
}

// Both items follow the Images page's rows, like the other image items.
TEST_F(acquisitionGuiTest, MenuItemsFollowTheImagesPage)
{
    ASSERT_TRUE(idle());
    const int items[] = {idAcquisitionReport, idExportCaseRecord};
    struct stateCase {
        const char *what;
        std::string answer;
        unsigned rows;
        bool on;
    } cases[] = {
        {"nothing listed", "{}", 0, false},
        {"one image listed", "{\"m1\":{\"status\":\"started\",\"offset\":\"0\",\"length\":\"9\"}}", 1, true},
        {"listed no more", "{}", 0, false},
    };
    for (const stateCase &c : cases) {
        SCOPED_TRACE(c.what);
        setStatus(c.answer);
        poll(c.rows);
        for (int id : items)
            EXPECT_EQ(enabled(id), c.on) << id;
    }
    // placed after the image items, behind a separator
    wxMenuBar *bar = frame()->GetMenuBar();
    wxMenu *image = bar->GetMenu(bar->FindMenu("Image"));
    ASSERT_NE(image, nullptr);
    strings labels;
    for (wxMenuItem *item : image->GetMenuItems())
        labels.push_back(item->IsSeparator() ? "-" : s(item->GetItemLabelText()));
    EXPECT_EQ(labels, (strings{"Stop Image", "Restart Image", "Remove Image", "-", "Acquisition Report...",
                               "Export CASE Record..."}));
}

// With a row selected the report is of that image at once; the page and
// its twin are offered in the image's folder, an existing one is replaced
// only after a Yes (a No to either keeps both byte for byte).
TEST_F(acquisitionGuiTest, ReportOfTheSelectedImageAsksBeforeReplacing)
{
    const std::string name = "report one";
    imageCompleted(name);
    if (HasFatalFailure())
        return;
    selectRow(images()->list(), 0);
    ASSERT_NE(images()->selectedImage(), nullptr);

    const std::string before = "an earlier report\r\n\xff kept byte for byte";
    struct saveCase {
        const char *what;
        bool pageExists, twinExists;
        std::vector<int> answers;  // to the questions, in order
        bool written;
    };
    const std::vector<saveCase> cases = {
        {"new files are written without a question", false, false, {}, true},
        {"No keeps the page and its twin", true, true, {wxID_NO}, false},
        {"No to the twin keeps both", true, true, {wxID_YES, wxID_NO}, false},
        {"No to an existing twin alone keeps it and writes no page", false, true, {wxID_NO}, false},
        {"Yes to both replaces both", true, true, {wxID_YES, wxID_YES}, true},
    };
    int n = 0;
    for (const saveCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = tools.dir() + "/save-" + std::to_string(n++);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const auto [page, twin] = pairIn(folder);
        if (c.pageExists)
            write_file(page, before);
        if (c.twinExists)
            write_file(twin, before);
        saveOffer offer;
        strings asked;
        size_t answered = 0;
        auto question = [&](wxMessageDialog *d) {
            asked.push_back(s(d->GetMessage()));
            return answered < c.answers.size() ? c.answers[answered++] : wxID_CANCEL;
        };
        const size_t outputBefore = outputText().size();
        auto settled = [&] { return outputText().find("acquisition report", outputBefore) != std::string::npos; };
        // The menu handler only hands the read to the helper thread: no
        // dialog opens inside it (the guard would fail one), the save dialog
        // follows once the records have been read.
        menu(idAcquisitionReport);
        switch (c.answers.size()) {
        case 0:
            wxTEST_DIALOG(WaitFor(settled), expectDialog<wxFileDialog>(saveAs(page, &offer)));
            break;
        case 1:
            wxTEST_DIALOG(WaitFor(settled), expectDialog<wxFileDialog>(saveAs(page, &offer)),
                          expectDialog<wxMessageDialog>(question));
            break;
        default:
            wxTEST_DIALOG(WaitFor(settled), expectDialog<wxFileDialog>(saveAs(page, &offer)),
                          expectDialog<wxMessageDialog>(question), expectDialog<wxMessageDialog>(question));
        }
        EXPECT_EQ(offer.folder, tools.dir());
        EXPECT_EQ(offer.name, name + " acquisition report.html");
        EXPECT_EQ(answered, c.answers.size());
        strings expectedAsked;
        if (c.pageExists)
            expectedAsked.push_back(page + " already exists. Do you wish to replace it?");
        if (c.twinExists && (!c.pageExists || c.answers.size() > 1))
            expectedAsked.push_back(twin + " already exists. Do you wish to replace it?");
        EXPECT_EQ(asked, expectedAsked);
        if (!c.written) {
            for (const auto &[path, existed] : {std::pair(page, c.pageExists), std::pair(twin, c.twinExists)}) {
                EXPECT_EQ(exists(path), existed) << path;
                if (existed) {
                    EXPECT_EQ(read_file(path), before) << path;
                }
            }
            EXPECT_TRUE(has(outputText(), "acquisition report not written")) << outputText();
            continue;
        }
        EXPECT_TRUE(has(outputText(), "acquisition report written -- " + page + ", " + twin)) << outputText();
        const std::string html = read_file(page), text = read_file(twin);
        struct stat st;
        ASSERT_EQ(stat(page.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "a report is the examiner's alone";
        // the case as typed, markup escaped in the page, kept in the text
        EXPECT_TRUE(has(html, "2026/117 &lt;script&gt;alert(1)&lt;/script&gt;")) << html;
        EXPECT_FALSE(has(html, "<script")) << html;
        EXPECT_TRUE(has(text, kCaseNumber)) << text;
        // a further line of a value is indented under its label
        EXPECT_TRUE(has(text, "Notes: seized at \"the office\"\n    second line & <b>bold</b>\n")) << text;
        EXPECT_TRUE(has(html, "seized at &quot;the office&quot;\nsecond line &amp; &lt;b&gt;bold&lt;/b&gt;")) << html;
        for (const std::string *doc : {&html, &text}) {
            // the hashes the tool reported, the subject and target as listed
            EXPECT_TRUE(has(*doc, kMd5));
            EXPECT_TRUE(has(*doc, kSha1));
            EXPECT_TRUE(has(*doc, "lab-ubuntu-07"));
            EXPECT_TRUE(has(*doc, "4.2.1"));
            EXPECT_TRUE(has(*doc, "1.00 MB"));
            EXPECT_TRUE(has(*doc, "completed"));
            // the command with a credential, masked; the credential nowhere
            EXPECT_TRUE(has(*doc, "-p ********"));
            EXPECT_FALSE(has(*doc, kSecret));
            EXPECT_FALSE(has(*doc, "Tr0ub4dor"));
        }
    }
}

// With nothing selected the image dialog asks; a cancel there writes nothing.
// The CASE record of the chosen image is offered under its case number made
// a safe file name, and holds the hashes but no credential.
TEST_F(acquisitionGuiTest, CaseRecordOfImagesChosenInTheDialog)
{
    const std::string name = "case one";
    imageCompleted(name);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(images()->selectedImage(), nullptr);
    const size_t outputBefore = outputText().size();

    // cancelled: no save dialog follows
    strings offered;
    wxTEST_DIALOG(menu(idExportCaseRecord), expectDialog<selectImageDialog>([&](selectImageDialog *d) {
                      for (int r = 0; r < d->leftList()->GetItemCount(); r++)
                          offered.push_back(s(d->leftList()->GetItemText(r)));
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(offered, (strings{name}));

    const std::string path = tools.dir() + "/graph.jsonld";
    saveOffer offer;
    auto settled = [&] { return outputText().find("CASE record", outputBefore) != std::string::npos; };
    wxTEST_DIALOG((menu(idExportCaseRecord), WaitFor(settled)),
                  expectDialog<selectImageDialog>([&](selectImageDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }),
                  expectDialog<wxFileDialog>(saveAs(path, &offer)));
    EXPECT_EQ(offer.folder, tools.dir());
    EXPECT_EQ(offer.name, "2026_117 <script>alert(1)<_script> case record.jsonld");
    EXPECT_TRUE(has(outputText(), "CASE record written -- " + path + " (1 image(s))")) << outputText();
    const std::string graph = read_file(path);
    EXPECT_TRUE(has(graph, "\"@graph\"")) << graph;
    EXPECT_TRUE(has(graph, kMd5));
    EXPECT_TRUE(has(graph, kSha1));
    EXPECT_TRUE(has(graph, "A. Examiner"));
    EXPECT_FALSE(has(graph, kSecret));
    EXPECT_FALSE(has(graph, "Tr0ub4dor"));

    // again over the file: No keeps it byte for byte, Yes replaces it
    for (int answer : {wxID_NO, wxID_YES}) {
        SCOPED_TRACE(answer == wxID_YES ? "yes" : "no");
        write_file(path, "an earlier graph");
        const size_t mark = outputText().size();
        auto again = [&] { return outputText().find("CASE record", mark) != std::string::npos; };
        strings asked;
        selectRow(images()->list(), 0);
        wxTEST_DIALOG((menu(idExportCaseRecord), WaitFor(again)), expectDialog<wxFileDialog>(saveAs(path, &offer)),
                      expectDialog<wxMessageDialog>([&](wxMessageDialog *d) {
                          asked.push_back(s(d->GetMessage()));
                          return answer;
                      }));
        EXPECT_EQ(asked, (strings{path + " already exists. Do you wish to replace it?"}));
        const std::string now = read_file(path);
        if (answer == wxID_NO) {
            EXPECT_EQ(now, "an earlier graph");
        } else {
            EXPECT_TRUE(has(now, "\"@graph\"")) << now;
            EXPECT_TRUE(has(now, kMd5)) << now;
        }
    }
}

// No record of the image (a name the console never started): the examiner
// reads why, and no save dialog opens.
TEST_F(acquisitionGuiTest, ImageWithoutARecordIsReported)
{
    setImage("started elsewhere", "completed", "md5 " + kMd5);
    poll(1);
    selectRow(images()->list(), 0);
    for (int id : {idAcquisitionReport, idExportCaseRecord}) {
        SCOPED_TRACE(id);
        const size_t mark = outputText().size();
        menu(id);
        EXPECT_TRUE(WaitFor([&] {
            return outputText().find("failed to read acquisition record -- started elsewhere", mark) !=
                   std::string::npos;
        })) << outputText();
    }
}

// An image started in an earlier run of the console (its record in the same
// folder) and seen completed in this one: the report tells it whole, from
// the start command of the earlier run, and names both records.
TEST_F(acquisitionGuiTest, ReportReadsEveryRecordOfTheFolder)
{
    const std::string name = "started yesterday";
    const std::string folder = kv_options_current().recordDir;
    ASSERT_FALSE(folder.empty());
    const std::string start = tools.dir() + "/kv_img start -c '/cache/image/started yesterday/json' -d -v";
    std::string earlier;
    {
        kv_record run;
        std::string error;
        // a run of 2020-01-01: its file sorts before this run's
        ASSERT_EQ(run.open(folder, 1577836800, &error), 0) << error;
        earlier = run.path();
        run.setClock([] { return std::string("2020-01-01T00:00:01.000Z"); });
        run.startup("0.1.0.1", {{"kv_img", wxString::FromUTF8(tools.dir() + "/kv_img")}});
        kvImageFields fields;
        fields.caseNumber = "C-yesterday";
        fields.examinerName = "B. Examiner";
        fields.subject = "10.0.0.1:3262";
        fields.target = "sdb";
        fields.hash = "md5";
        fields.imageName = wxString::FromUTF8(name);
        fields.imagePath = wxString::FromUTF8(tools.dir());
        kv_json_obj *doc = nullptr;
        ASSERT_EQ(kv_image_document(fields, &doc), 0);
        run.imageStart(wxString::FromUTF8(start), doc);
        kv_json_obj_free(&doc);
        run.queued(1, wxString::FromUTF8(start));
        run.started(1, wxString::FromUTF8(start));
        run.ended(1, wxString::FromUTF8(start), true, false, 0, 40, "", 0, {});
        run.shutdown();
    }
    struct removeAfter {
        std::string path;
        ~removeAfter() { unlink(path.c_str()); }
    } cleanup{earlier};

    setImage(name, "completed", "md5 " + kMd5);
    poll(1);
    selectRow(images()->list(), 0);
    const std::string page = tools.dir() + "/yesterday.html";
    saveOffer offer;
    const size_t mark = outputText().size();
    menu(idAcquisitionReport);
    wxTEST_DIALOG(WaitFor([&] { return outputText().find("acquisition report", mark) != std::string::npos; }),
                  expectDialog<wxFileDialog>(saveAs(page, &offer)));
    const std::string text = read_file(tools.dir() + "/yesterday.txt");
    EXPECT_TRUE(has(text, "Case number: C-yesterday")) << text;
    EXPECT_TRUE(has(text, "Command: " + start)) << text;
    EXPECT_TRUE(has(text, "Start (UTC): 2020-01-01T00:00:01.000Z")) << text;
    EXPECT_TRUE(has(text, "md5: " + kMd5)) << text;
    // both records, the earlier run's first
    const size_t first = text.find("File: " + earlier), second = text.find("File: " + kv_record_session().path());
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
}
