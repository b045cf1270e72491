#include "addSubjectDialog.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>

#include "kvButtonRow.h"
#include "kv_checked_lines.h"
#include "kv_log.h"
#include "kv_socket.h"
#include "subjectCommandLines.h"

// The lines of one check and their answers. The test threads take lines by
// index and write only their own answer slots; the thread that finishes the
// last line posts to the dialog while the dialog is still there (the dialog
// clears it under the lock before it goes).
struct addSubjectDialog::checkRun {
    int id = 0;                          // names the run in its event
    std::vector<wxString> lines;         // as shown, with the default port
    std::vector<std::string> addresses;  // host:port handed to the test
    std::vector<char> reachable;
    std::atomic<size_t> next{0};
    std::atomic<size_t> left{0};
    std::mutex lock;
    wxEvtHandler *dialog = nullptr;  // under lock; null once the dialog goes
    std::vector<std::thread> threads;
};

namespace {
wxDEFINE_EVENT(EVT_ADDRESS_CHECK_DONE, wxThreadEvent);

// Enough to overlap the waits of a typical list; more lines share them.
const size_t maxTestThreads = 16;

void testLines(addSubjectDialog::checkRun *run)
{
    for (size_t i; (i = run->next++) < run->lines.size();) {
        // a refused line (no address to test) is unreachable
        run->reachable[i] = !run->addresses[i].empty() && kv_test_connect(run->addresses[i].c_str()) == 0;
        if (--run->left == 0) {
            std::lock_guard<std::mutex> hold(run->lock);
            if (run->dialog) {
                auto *done = new wxThreadEvent(EVT_ADDRESS_CHECK_DONE);
                done->SetInt(run->id);
                wxQueueEvent(run->dialog, done);
            }
        }
    }
}
}  // namespace

addSubjectDialog::addSubjectDialog(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "Add Subject(s)", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    auto *box = new wxStaticBoxSizer(wxVERTICAL, this, "Subject Addresses");
    wxWindow *inner = box->GetStaticBox();
    auto *grid = new wxFlexGridSizer(2, 0, 3);
    grid->Add(new wxStaticText(inner, wxID_ANY, "default port"), 0, wxALIGN_CENTER_VERTICAL);
    port = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                          wxIntegerValidator<unsigned short>(&portValue));
    grid->Add(port, 1, wxEXPAND);
    grid->Add(new wxStaticText(inner, wxID_ANY, "default path"), 0, wxALIGN_CENTER_VERTICAL);
    path = new wxTextCtrl(inner, wxID_ANY, "sub");
    path->Disable();
    grid->Add(path, 1, wxEXPAND);
    grid->AddGrowableCol(1);
    box->Add(grid, 0, wxEXPAND | wxALL, 3);
    box->Add(new wxStaticText(inner, wxID_ANY,
                              "format: <hostname|address>[:port][/path]\nipv4 or ipv6 addresses (separated by line)"),
             0, wxALL, 3);
    list = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, 100), wxTE_MULTILINE);
    box->Add(list, 1, wxEXPAND | wxALL, 3);

    wxBoxSizer *buttons = kvButtonRow(this, {{idAdd, "Add"}, {idCheck, "Check"}, {wxID_CANCEL, "Cancel"}});

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(box, 1, wxEXPAND | wxALL, 3);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    SetSizerAndFit(sizer);
    TransferDataToWindow();  // shows 3262
    // The examiner types addresses first: typed into the port field they
    // would be cut to digits (127.0.0.1 became the port 12700).
    list->SetFocus();

    Bind(wxEVT_BUTTON, &addSubjectDialog::onAddSubject, this, idAdd);
    Bind(wxEVT_BUTTON, &addSubjectDialog::onCheck, this, idCheck);
    Bind(EVT_ADDRESS_CHECK_DONE, &addSubjectDialog::onChecked, this);
}

addSubjectDialog::~addSubjectDialog()
{
    endRun();
}

std::shared_ptr<addSubjectDialog::checkRun> addSubjectDialog::endRun()
{
    std::shared_ptr<checkRun> ended;
    std::swap(ended, run);
    if (ended) {
        {
            std::lock_guard<std::mutex> hold(ended->lock);
            ended->dialog = nullptr;
        }
        for (std::thread &t : ended->threads)
            t.join();
    }
    return ended;
}

void addSubjectDialog::startCheck()
{
    if (run)
        return;
    auto next = std::make_shared<checkRun>();
    next->id = ++runs;
    const wxString defaultPort = port->GetValue();
    for (const wxString &line : kv_address_lines(list->GetValue())) {
        wxString shown, connect, why;
        if (!kv_address_line(line, defaultPort, shown, connect, why)) {
            SYSERR("invalid address -- %s: %s", line.utf8_str().data(), why.utf8_str().data());
            next->lines.push_back(line);
            next->addresses.push_back(std::string());
            continue;
        }
        next->lines.push_back(shown);
        // only host and port take part in the test, never the path
        next->addresses.push_back(std::string(connect.utf8_str()));
    }
    next->reachable.assign(next->lines.size(), 0);
    next->left = next->lines.size();
    next->dialog = this;
    run = next;
    showChecking(true);
    if (next->lines.empty()) {
        finishCheck();
        return;
    }
    const size_t threads = std::min(next->lines.size(), maxTestThreads);
    for (size_t t = 0; t < threads; ++t)
        next->threads.emplace_back(testLines, next.get());
}

void addSubjectDialog::check()
{
    startCheck();
    finishCheck();  // joins the test threads first
}

void addSubjectDialog::finishCheck()
{
    std::shared_ptr<checkRun> done = endRun();
    if (!done)
        return;
    wxString reachable, unreachable;
    for (size_t i = 0; i < done->lines.size(); ++i)
        (done->reachable[i] ? reachable : unreachable) << done->lines[i] << "\n";
    list->SetValue(kv_checked_list(reachable, unreachable));
    showChecking(false);
    // the Check button had the focus and was disabled meanwhile: give it
    // back to the list, where the examiner goes on typing
    list->SetFocus();
}

void addSubjectDialog::showChecking(bool busy)
{
    FindWindow(idAdd)->Enable(!busy);
    FindWindow(idCheck)->Enable(!busy);
    list->SetEditable(!busy);
}

std::vector<wxString> addSubjectDialog::addresses() const
{
    std::vector<wxString> out;
    for (const wxString &line : kv_address_lines(list->GetValue())) {
        const wxString address = kv_address_complete(line, port->GetValue(), path->GetValue());
        if (!address.empty())
            out.push_back(address);
    }
    return out;
}

void addSubjectDialog::onAddSubject(wxCommandEvent &)
{
    if (port->GetValue().empty() || path->GetValue().empty()) {
        SYSERR("invalid default port or path -- empty");
        EndModal(wxID_CANCEL);
        return;
    }
    startCheck();
    if (checking())
        addWhenChecked = true;
    else
        addChecked();  // nothing to test
}

void addSubjectDialog::onCheck(wxCommandEvent &)
{
    startCheck();
}

void addSubjectDialog::onChecked(wxThreadEvent &event)
{
    // an answer of a run that check() or the destructor ended already
    if (!run || event.GetInt() != run->id)
        return;
    finishCheck();
    if (addWhenChecked) {
        addWhenChecked = false;
        addChecked();
    }
}

void addSubjectDialog::addChecked()
{
    if (addresses().empty()) {
        SYSERR("empty subject address list");
        EndModal(wxID_CANCEL);
        return;
    }
    EndModal(wxID_OK);
}
