#include "harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "consolePanel.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "kv_options.h"
#include "kv_record.h"
#include "queuePanel.h"

// The test binary has no wxIMPLEMENT_APP: the application is created here.
examinerApp &wxGetApp()
{
    return *static_cast<examinerApp *>(wxApp::GetInstance());
}

namespace {
// The console starts only when a test asks for it.
class harnessApp : public examinerApp {
public:
    bool OnInit() override { return true; }
    int OnExit() override { return 0; }
};

// Registered first, so it is asked last: wxTEST_DIALOG expectations win.
class unexpectedDialogGuard : public wxModalDialogHook {
protected:
    int Enter(wxDialog *dialog) override
    {
        ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog *) override {}
};

void failOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

// A TCP socket bound to a free port of 127.0.0.1, listening or not.
int loopbackSocket(bool listen)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (listen)
        ::listen(fd, 8);
    return fd;
}

int portOf(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
}  // namespace

namespace kvgui {

bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    // Each round blocks in the toolkit until an event arrives (a post from
    // the worker wakes it) or 20 ms pass, then runs posted events and idle
    // processing (log flushing, deletion of closed windows).
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxStopWatch watch;
    while (!done()) {
        if (watch.Time() > timeoutMs)
            return false;
        loop.DispatchTimeout(20);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    return true;
}

examinerApp &app()
{
    return wxGetApp();
}

examinerFrame *frame()
{
    return wxGetApp().frame.load();
}

fakeTools::fakeTools(std::vector<std::string> tools)
{
    char pattern[] = "/tmp/kv-gui-XXXXXX";
    folder = mkdtemp(pattern);
    for (const std::string &tool : tools)
        script(tool, "echo '{}'");
}

fakeTools::~fakeTools()
{
    std::system(("rm -rf " + shellQuote(folder)).c_str());
}

void fakeTools::script(const std::string &tool, const std::string &body) const
{
    // written aside and renamed over the tool: a command of the worker that
    // starts meanwhile runs either the old script or the new one, never a
    // half-written file
    const std::string path = folder + "/" + tool;
    const std::string next = path + ".next";
    std::ofstream out(next, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "echo \"" << tool << " $*\" >> " << shellQuote(folder + "/calls.log") << "\n"
        << body << "\n";
    out.close();
    chmod(next.c_str(), 0755);
    rename(next.c_str(), path.c_str());
}

std::vector<std::string> fakeTools::calls() const
{
    std::vector<std::string> lines;
    std::ifstream in(folder + "/calls.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

gate::gate(const std::string &dir, const std::string &name) : path(dir + "/" + name)
{
    mkfifo(path.c_str(), 0600);
}

gate::~gate()
{
    if (writer >= 0)
        close(writer);
}

std::string gate::command() const
{
    return "cat " + path;
}

bool gate::hold()
{
    // Opening for writing succeeds only once the command reads (ENXIO before).
    return WaitFor([&] { return writer >= 0 || (writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
}

bool gate::release()
{
    if (!hold())
        return false;
    close(writer);  // the reader sees the end and the command ends
    writer = -1;
    return true;
}

namespace {
// The test program's own PATH while a console runs with the test's. It is
// given back only once the console's worker has ended: the worker's
// commands read the environment while they start.
struct savedPath {
    bool held = false;
    bool had = false;
    std::string value;

    void giveBack()
    {
        if (!held)
            return;
        if (had)
            setenv("PATH", value.c_str(), 1);
        else
            unsetenv("PATH");
        held = false;
    }
} testPath;
}  // namespace

bool startConsole(const std::string &path, bool unsetPath)
{
    testPath.giveBack();
    const char *old = getenv("PATH");
    testPath.had = old != nullptr;
    testPath.value = old ? old : "";
    testPath.held = true;
    if (unsetPath)
        unsetenv("PATH");
    else
        setenv("PATH", path.c_str(), 1);
    const bool started = wxGetApp().examinerApp::OnInit();
    if (!started)
        testPath.giveBack();
    return started;
}

void stopConsole()
{
    if (examinerFrame *shown = frame()) {
        // A forced close: a test's teardown is never asked whether to quit
        // with commands still queued.
        shown->Close(true);
        EXPECT_TRUE(WaitFor([] { return frame() == nullptr; })) << "the frame did not close";
    }
    wxGetApp().examinerApp::OnExit();
    testPath.giveBack();
    // Flush what the worker logged while draining.
    wxTheApp->ProcessIdle();
}

void fakeToolsConsole::SetUp()
{
    ASSERT_TRUE(startConsole(tools.dir() + ":/usr/bin:/bin"));
}

void idleFakeToolsConsole::SetUp()
{
    fakeToolsConsole::SetUp();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(idle());
}

queuePanel *fakeToolsConsole::queue()
{
    return frame()->getQueue();
}

bool fakeToolsConsole::idle()
{
    return WaitFor([] { return queue()->rowCount() == 0; });
}

standinWorld::standinWorld(const std::string &kind)
{
    char pattern[] = "/tmp/kv-world-XXXXXX";
    folder = mkdtemp(pattern);
    if (const char *old = getenv("KV_STANDIN_HOME")) {
        hadHome = true;
        savedHome = old;
    }
    setenv("KV_STANDIN_HOME", folder.c_str(), 1);
    std::string out;
    EXPECT_EQ(tool("kv-standin", {"reset", kind}, &out), 0) << out;
}

standinWorld::~standinWorld()
{
    tool("kv-standin", {"reset", "empty"});  // ends running mounts and imagers
    if (hadHome)
        setenv("KV_STANDIN_HOME", savedHome.c_str(), 1);
    else
        unsetenv("KV_STANDIN_HOME");
    std::system(("rm -rf " + shellQuote(folder)).c_str());
}

std::string standinWorld::path() const
{
    return std::string(KV_STANDIN_BIN_DIR) + ":/usr/bin:/bin";
}

int standinWorld::tool(const std::string &name, const std::vector<std::string> &args, std::string *out) const
{
    std::string command = "KV_STANDIN_HOME=" + shellQuote(folder) + " " +
                          shellQuote(std::string(KV_STANDIN_BIN_DIR) + "/" + name);
    for (const std::string &arg : args)
        command += " " + shellQuote(arg);
    command += " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    const int status = pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::vector<std::string>> dataViewRows(wxDataViewCtrl *view)
{
    std::vector<std::vector<std::string>> rows;
    auto *model = dynamic_cast<wxDataViewListModel *>(view->GetModel());
    if (!model) {
        ADD_FAILURE() << "the data view has no list model";
        return rows;
    }
    for (unsigned row = 0; row < model->GetCount(); ++row) {
        std::vector<std::string> cells;
        for (unsigned c = 0; c < view->GetColumnCount(); ++c) {
            wxVariant value;
            model->GetValueByRow(value, row, view->GetColumn(c)->GetModelColumn());
            wxString text;
            if (value.GetType() == "wxDataViewIconText") {
                wxDataViewIconText iconText;
                iconText << value;
                text = iconText.GetText();
            } else {
                text = value.IsNull() ? wxString() : value.GetString();
            }
            cells.push_back(std::string(text.utf8_str()));
        }
        rows.push_back(cells);
    }
    return rows;
}

stderrCapture::stderrCapture() : saved(dup(2)), file(std::tmpfile())
{
    std::fflush(stderr);
    if (file)
        dup2(fileno(file), 2);
}

stderrCapture::~stderrCapture()
{
    finish();
}

std::string stderrCapture::finish()
{
    std::string text;
    if (!file)
        return text;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += char(c);
    std::fclose(file);
    file = nullptr;
    return text;
}

localPorts::localPorts()
{
    listener = loopbackSocket(true);
    const int closed = loopbackSocket(false);
    refusedPort = portOf(closed);
    ::close(closed);
}

localPorts::~localPorts()
{
    ::close(listener);
}

int localPorts::open() const
{
    return portOf(listener);
}

std::vector<std::string> recordLines()
{
    std::vector<std::string> lines;
    std::ifstream in(kv_record_session().path());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string outputText()
{
    examinerFrame *shown = frame();
    return shown ? std::string(shown->getConsole()->getText()->GetValue().utf8_str()) : std::string();
}

std::vector<std::vector<std::string>> queueRows()
{
    std::vector<std::vector<std::string>> rows;
    examinerFrame *shown = frame();
    if (!shown)
        return rows;
    const queuePanel *queue = shown->getQueue();
    for (unsigned int row = 0; row < queue->rowCount(); ++row)
        rows.push_back({std::string(queue->cellText(row, 0).utf8_str()),
                        std::string(queue->cellText(row, 1).utf8_str())});
    return rows;
}

}  // namespace kvgui

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The consoles of the tests keep their session records in a folder of
    // the run, never in the examiner's own.
    char records[] = "/tmp/kv-gui-records-XXXXXX";
    if (!mkdtemp(records))
        return 2;
    kv_options_current().recordDir = records;
    wxApp::SetInstance(new harnessApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    unexpectedDialogGuard guard;
    guard.Register();
    wxSetAssertHandler(failOnAssert);
    // The default GUI log would pop modal boxes; the Output page takes over
    // while a console runs.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxTheApp->CallOnInit())
        return 2;
    const int result = RUN_ALL_TESTS();
    kvgui::stopConsole();
    guard.Unregister();
    wxEntryCleanup();
    std::system(("rm -rf " + shellQuote(records)).c_str());
    return result;
}
