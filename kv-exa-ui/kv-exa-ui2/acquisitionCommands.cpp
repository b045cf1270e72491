// Acquisition report and CASE record: choose the images (keys only: every
// dialog below runs its own event loop and may see the pages change), read
// their records away from the GUI thread, then, back on it, add what the
// pages list, ask where to save and write.
#include "acquisitionCommands.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "acquisitionRecord.h"
#include "acquisitionReport.h"
#include "activeObject.h"
#include "caseExport.h"
#include "examinerStatus.h"
#include "imageObject.h"
#include "imagePanel.h"
#include "kv_events.h"
#include "kv_file.h"
#include "kv_log.h"
#include "kv_options.h"
#include "kv_record.h"
#include "pageHost.h"
#include "selectDialog.h"
#include "selectImageDialog.h"
#include "subjectPanel.h"
#include "targetPanel.h"

namespace {

const char *kEmptyImages = "failed on empty image list";

// ---- the helper thread that reads the records

// One thread at a time runs the reads in the order asked; it ends once
// nothing is left to read and the next read starts a new one. A thread that
// stays idle until the program ends would outlive the libraries' own exit
// clean-up (the per-thread state of the hashing library is then never
// freed), so none is kept waiting. What is still running at the end is
// joined. Results go to the GUI thread as deliveries; with the gate closed
// they are dropped.
class recordReader {
public:
    recordReader()
    {
        // the gate's state is made before this object, so it outlives the
        // join below
        (void)kv_gate_open();
    }
    ~recordReader()
    {
        std::thread last;
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
            last = std::move(thread);
        }
        if (last.joinable())
            last.join();
    }

    // false when no thread could be started: the caller runs the job itself.
    bool put(std::function<void()> job)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (stopping)
            return false;
        pending.push_back(std::move(job));
        if (running)
            return true;  // the running thread takes it before it ends
        // the thread before has ended (or ends now without taking more)
        std::thread ended = std::move(thread);
        try {
            thread = std::thread([this] { run(); });
        } catch (...) {
            pending.pop_back();
            hold.unlock();
            if (ended.joinable())
                ended.join();
            return false;
        }
        running = true;
        hold.unlock();
        if (ended.joinable())
            ended.join();
        return true;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        while (!pending.empty()) {
            std::function<void()> job = std::move(pending.front());
            pending.pop_front();
            hold.unlock();
            job();
            job = nullptr;
            hold.lock();
        }
        running = false;
    }

    std::mutex lock;
    std::deque<std::function<void()>> pending;
    std::thread thread;
    bool running = false;
    bool stopping = false;
};

recordReader &reader()
{
    static recordReader instance;
    return instance;
}

// ---- one request, from the menu to the files

enum class product { report, caseRecord };

struct acquisitionJob {
    product what = product::report;
    const char *func = "";
    std::string folder;                  // the record folder
    std::vector<kvAcquisition> images;   // imageName (and the page's status) set
    std::vector<std::string> errors;     // per image: why it could not be read
    kvCaseConsole console;
};

std::string utf8(const wxString &text)
{
    return text.utf8_string();
}

wxString wx(const std::string &text)
{
    // a path or name that is no valid UTF-8 is shown repaired rather than lost
    wxString out = wxString::FromUTF8(text);
    if (out.empty() && !text.empty())
        out = wxString::FromUTF8(kv_report_shown(text));
    return out;
}

// The running console's record folder: the one named at start, else the
// default one.
std::string recordFolder()
{
    const std::string &chosen = kv_options_current().recordDir;
    return chosen.empty() ? kv_record_default_folder() : chosen;
}

// The images the examiner means: the selected row, or those chosen in the
// image dialog. Names only, each with the status the page shows now.
std::vector<kvAcquisition> chooseImages(const consolePages &pages, const char *func)
{
    imagePanel *page = pages.images;
    std::vector<std::string> names;
    if (imageObject *selected = page->selectedImage()) {
        names.push_back(utf8(selected->name));
    } else {
        const kv_chosen<imageObject> chosen = kv_choose(
            page->images(), [](const imageObject &i) { return utf8(i.name); },
            [page](const std::string &name) { return page->findImage(name); }, func, kEmptyImages, "image",
            [&](const wxArrayPtrVoid &objects) {
                return std::make_unique<selectImageDialog>(pages.parent, wxID_ANY, objects);
            });
        names = chosen.keys();
    }
    std::vector<kvAcquisition> out;
    for (const std::string &name : names) {
        kvAcquisition acq;
        acq.imageName = name;
        // the page's answer is newer than anything the record holds yet
        if (imageObject *image = page->findImage(name)) {
            acq.haveStatus = true;
            acq.status = utf8(image->status);
            acq.info = utf8(image->info);
            acq.offset = image->offset;
            acq.length = image->length;
        }
        out.push_back(std::move(acq));
    }
    return out;
}

// Helper thread: every chosen image's acquisition from the records.
void readRecords(acquisitionJob &job)
{
    job.errors.assign(job.images.size(), std::string());
    for (size_t i = 0; i < job.images.size(); ++i) {
        std::string error;
        if (kv_acquisition_read(job.folder, job.images[i], &error))
            job.errors[i] = error.empty() ? std::string("no acquisition of that name") : error;
    }
}

// The subject and target as the console lists them now: the Subjects page
// by the subject's url (and its device list while it belongs to that
// subject), the Targets page for a target that is mounted.
void addListed(kvAcquisition &acq)
{
    const wxString url = wx(acq.subjectUrl);
    const wxString target = wx(acq.target);
    if (subjectPanel *subjects = kvAnswerPage<subjectPanel>::get()) {
        for (kvTool tool : {kvToolAce, kvToolExa}) {
            for (subjectObject *subject : subjects->subjects(tool)) {
                if (subject->hostUrl != url)
                    continue;
                if (acq.hostName.empty())
                    acq.hostName = utf8(subject->hostName);
                if (acq.platform.empty())
                    acq.platform = utf8(subject->platform);
                if (acq.agentVersion.empty())
                    acq.agentVersion = utf8(subject->version);
                if (acq.targetSize.empty())
                    if (targetObject *device = subjects->findTarget(utf8(subject->lockKey()), target))
                        acq.targetSize = utf8(device->size);
            }
        }
    }
    if (targetPanel *targets = kvAnswerPage<targetPanel>::get()) {
        if (activeObject *active = targets->findActive(acq.subjectUrl + "/" + acq.target)) {
            if (acq.targetSize.empty())
                acq.targetSize = utf8(active->target.size);
            if (acq.hostName.empty())
                acq.hostName = utf8(active->subject.hostName);
        }
    }
}

wxWindow *dialogParent()
{
    if (imagePanel *page = kvAnswerPage<imagePanel>::get())
        return wxGetTopLevelParent(page);
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

bool replaceAllowed(wxWindow *parent, const wxString &path)
{
    if (!wxFileExists(path))
        return true;
    wxMessageDialog ask(parent, wxString::Format("%s already exists. Do you wish to replace it?", path),
                        "Confirmation", wxYES_NO | wxNO_DEFAULT);
    return ask.ShowModal() == wxID_YES;
}

// The save dialog; empty after a cancel.
wxString askPath(wxWindow *parent, const wxString &title, const std::string &folder, const std::string &name,
                 const wxString &wildcard)
{
    wxFileDialog chooser(parent, title, wx(folder), wx(name), wildcard, wxFD_SAVE, wxDefaultPosition,
                         wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return wxString();
    return chooser.GetPath();
}

int writeFile(const char *func, const char *what, const wxString &path, const std::string &bytes)
{
    const std::string target = utf8(path);
    if (kv_file_write_atomic(target.c_str(), bytes.data(), bytes.size()) != kv_file_written)
        return syserr_report_errno(__FILE__, func, __LINE__, "failed to write %s -- %s", what, target.c_str());
    return 0;
}

void writeReport(wxWindow *parent, const char *func, const kvAcquisition &acq)
{
    const wxString html = askPath(parent, "Save Acquisition Report", acq.imagePath,
                                  kv_acquisition_file_name(acq.imageName, "acquisition report.html"),
                                  "HTML File (*.html)|*.html");
    if (html.empty())
        return;
    const wxString text = wx(kv_acquisition_text_path(utf8(html)));
    // the page and its twin go together: a No to either keeps both as they are
    for (const wxString &path : {html, text}) {
        if (!replaceAllowed(parent, path)) {
            wxLogMessage("acquisition report not written, %s kept -- %s", path, wx(acq.imageName));
            return;
        }
    }
    const std::string now = kv_record_time_now();
    if (writeFile(func, "acquisition report", html, kv_acquisition_report_html(acq, now)) ||
        writeFile(func, "acquisition report", text, kv_acquisition_report_text(acq, now)))
        return;
    wxLogMessage("acquisition report written -- %s, %s", html, text);
}

void writeCaseRecord(wxWindow *parent, const char *func, const std::vector<kvAcquisition> &images,
                     const kvCaseConsole &console)
{
    std::string error;
    const std::string graph = kv_case_export(images, console, &error);
    if (graph.empty()) {
        syserr_report(__FILE__, func, __LINE__, "failed to build CASE record -- %s", error.c_str());
        return;
    }
    const kvAcquisition &first = images.front();
    const wxString path = askPath(parent, "Export CASE Record", first.imagePath,
                                  kv_acquisition_file_name(first.caseNumber, "case record.jsonld"),
                                  "JSON-LD File (*.jsonld)|*.jsonld");
    if (path.empty())
        return;
    if (!replaceAllowed(parent, path)) {
        wxLogMessage("CASE record not written, %s kept", path);
        return;
    }
    if (writeFile(func, "CASE record", path, graph + "\n"))
        return;
    wxLogMessage("CASE record written -- %s (%zu image(s))", path, images.size());
}

// GUI thread: the records have been read.
void finish(acquisitionJob &job)
{
    std::vector<kvAcquisition> read;
    for (size_t i = 0; i < job.images.size(); ++i) {
        if (!job.errors[i].empty()) {
            syserr_report(__FILE__, job.func, __LINE__, "failed to read acquisition record -- %s: %s",
                          job.images[i].imageName.c_str(), job.errors[i].c_str());
            continue;
        }
        addListed(job.images[i]);
        read.push_back(std::move(job.images[i]));
    }
    if (read.empty())
        return;
    wxWindow *parent = dialogParent();
    if (job.what == product::report) {
        for (const kvAcquisition &acq : read)
            writeReport(parent, job.func, acq);
    } else {
        writeCaseRecord(parent, job.func, read, job.console);
    }
}

struct recordsRead : kvDelivery {
    std::unique_ptr<acquisitionJob> job;
    void deliver() override { finish(*job); }
};

void start(const consolePages &pages, std::unique_ptr<acquisitionJob> job)
{
    job->images = chooseImages(pages, job->func);
    if (job->images.empty())
        return;
    job->folder = recordFolder();
    // the job travels alone: the helper thread touches nothing else
    auto shared = std::make_shared<std::unique_ptr<acquisitionJob>>(std::move(job));
    const bool handed = reader().put([shared] {
        readRecords(**shared);
        auto made = std::make_unique<recordsRead>();
        made->job = std::move(*shared);
        std::unique_ptr<kvDelivery> delivery(std::move(made));
        kv_deliver(delivery);  // with the gate closed the result is dropped
    });
    if (!handed) {
        readRecords(**shared);
        finish(**shared);
    }
}

std::string programPath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace

std::string kv_acquisition_file_name(const std::string &text, const std::string &suffix)
{
    std::string shown = kv_report_shown(text);
    for (char &c : shown)
        if (c == '/' || c == '\n' || c == '\t')
            c = c == '/' ? '_' : ' ';
    const size_t limit = 200;
    if (shown.size() > limit) {
        size_t cut = limit;
        // not inside a character
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut;
        shown.resize(cut);
    }
    return shown.empty() ? suffix : shown + " " + suffix;
}

std::string kv_acquisition_text_path(const std::string &htmlPath)
{
    auto endsWith = [&](const char *ending) {
        const size_t n = strlen(ending);
        return htmlPath.size() > n && strcasecmp(htmlPath.c_str() + htmlPath.size() - n, ending) == 0 &&
               htmlPath[htmlPath.size() - n - 1] != '/';
    };
    for (const char *ending : {".html", ".htm"})
        if (endsWith(ending))
            return htmlPath.substr(0, htmlPath.size() - strlen(ending)) + ".txt";
    return htmlPath + ".txt";
}

namespace acquisitionCommands {

void acquisitionReport(pageHost &, const consolePages &pages)
{
    auto job = std::make_unique<acquisitionJob>();
    job->what = product::report;
    job->func = "onAcquisitionReport";
    start(pages, std::move(job));
}

void exportCaseRecord(pageHost &host, const consolePages &pages)
{
    auto job = std::make_unique<acquisitionJob>();
    job->what = product::caseRecord;
    job->func = "onExportCaseRecord";
    job->console.version = utf8(kvVersionText());
    job->console.path = programPath();
    // the stored path is quoted for the shell: the graph names the file
    const std::vector<std::string> words = kv_acquisition_words(utf8(host.toolPath(kvToolImg)));
    if (!words.empty())
        job->console.imgPath = words.front();
    start(pages, std::move(job));
}

}  // namespace acquisitionCommands
