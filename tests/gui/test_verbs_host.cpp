// Every verb file runs its verbs on pages hosted by a recording host, without
// the frame or the application: the commands a verb queues, the objects it
// locks and the refresh it asks for are read from the host.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include "consolePages.h"
#include "deployCommands.h"
#include "deployPanel.h"
#include "deployUser.h"
#include "harness.h"
#include "imageCommands.h"
#include "imagePanel.h"
#include "kv_json.h"
#include "lockObject.h"
#include "pageHost.h"
#include "selectImageDialog.h"
#include "selectSubjectDialog.h"
#include "subjectCommands.h"
#include "subjectPanel.h"
#include "tacticalCommands.h"
#include "tacticalPanel.h"
#include "targetPanel.h"
#include "test_support.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

// Records what the pages and verbs ask of their host; runs nothing.
class recordingHost : public pageHost {
public:
    // Each enqueue appends the command's display form, so a test compares the whole list with the
    // commands a verb should have queued, in the order it queued them.
    strings queued;  // display forms, in order
    // Objects handed to queueUnlock, in call order and compared by pointer, so a test can check
    // that each user or subject was locked once and in turn.
    std::vector<lockObject *> locked;
    int refreshes = 0;
    int changes = 0;

    // Only payloads queued with the two deploy callbacks are cast to deployWork and freed. Data
    // given with any other callback is left alone, since its type is not known here.
    ~recordingHost() override
    {
        // the deploy commands' callbacks own their work; none runs here
        for (auto &[callback, data] : payloads)
            if (callback == kv_deploy_status_cb || callback == kv_deploy_print_cb)
                delete static_cast<deployWork *>(data);
    }
    // Returns true without running anything, so a verb sees every command accepted. The last
    // argument is ignored.
    bool enqueue(const kv_command &command, kv_work_cb callback, void *data, int) override
    {
        queued.push_back(command.display().utf8_string());
        // A null payload needs no cleanup, so only non-null data is kept for the destructor.
        if (data)
            payloads.emplace_back(callback, data);
        return true;
    }
    void queueUnlock(lockObject &object) override
    {
        // Sets busy as the queue's lock would. Nothing in this host ever clears it, so every
        // object a verb locked reads busy 1 for the rest of the test.
        object.busy = 1;
        locked.push_back(&object);
    }
    // Counts refresh requests. A subject verb is expected to ask for exactly one after queuing all
    // its stops.
    void queueRefresh() override { refreshes++; }
    // Always idle, so no verb waits on work in flight.
    bool queueIdle() const override { return true; }
    // The number of commands queued so far, e.g. 2 after two enqueues, so it rises by one with
    // each command.
    uint64_t lastQueued() const override { return queued.size(); }
    const wxString &toolPath(kvTool tool) const override
    {
        // The tool value is the index, so these entries must follow kvTool's order. The tests
        // expect kvToolExa to give /fake/kv_exa.
        static const wxString paths[] = {"/fake/kv_exa", "/fake/kv_ace", "/fake/kv_img", "/fake/kv_ssh", "/fake/kv_win"};
        return paths[tool];
    }
    void pageStateChanged() override { changes++; }

private:
    // Callback and data of each command queued with a payload, kept only so the destructor can
    // free deploy work.
    std::vector<std::pair<kv_work_cb, void *>> payloads;
};

// Every page on a plain window, each hosted by the recording host.
class hostedVerbsTest : public ::testing::Test {
protected:
    recordingHost fake;
    wxFrame *window = nullptr;
    // Holds the five panels built in SetUp. The verb functions receive it together with the host
    // to find the pages they act on.
    consolePages pages;

    // Each panel is a child of a plain frame and is given the recording host, so no console frame
    // or application is involved.
    void SetUp() override
    {
        window = new wxFrame(nullptr, wxID_ANY, "pages");
        pages.parent = window;
        pages.deploy = new deployPanel(window, fake);
        pages.subjects = new subjectPanel(window, fake);
        pages.targets = new targetPanel(window, fake);
        pages.tacticals = new tacticalPanel(window, fake);
        pages.images = new imagePanel(window, fake);
    }
    void TearDown() override
    {
        // Destroy on a top-level window defers its deletion to idle time, so the idle pass deletes
        // the frame and its panels before the next test.
        window->Destroy();
        wxTheApp->ProcessIdle();
    }

    // Builds a page's answer from JSON text. It decodes the text, lets the given loader fill a
    // newly made records container, frees the decoded document and returns the new answer for the
    // test to hand to the page.
    template <class Answer, class Load>
    static Answer *answer(const std::string &json, Load load)
    {
        kv_json_obj *doc = nullptr;
        // The length passed counts the string's terminating NUL.
        EXPECT_EQ(0, kv_json_obj_decode(&doc, json.c_str(), json.size() + 1)) << json;
        auto *out = new Answer;
        // records is a unique_ptr whose element_type names the map to create, e.g. kv_subject_map
        // for a subject answer.
        out->records = std::make_unique<typename decltype(out->records)::element_type>();
        load(doc, *out->records);
        kv_json_obj_free(&doc);
        return out;
    }
};

// Moves every entry of the left list to the right and closes with the dialog's own result, so
// every offered object is chosen.
int chooseAll(selectDialog *d)
{
    d->move(selectDialog::idMoveAllRight);
    return d->selectResult();
}

}  // namespace

TEST_F(hostedVerbsTest, SubjectVerbQueuesOnTheHostItIsGiven)
{
    // Two kvToolExa subjects loaded through the cache loader give the stop dialog something to
    // offer.
    pages.subjects->applySubjectCache(
        kvToolExa, answer<kvSubjectAnswer>(R"({"subjects":[{"address":"10.0.0.8","port":"3262"},
                                                            {"address":"10.0.0.9","port":"3262"}]})",
                                           [](kv_json_obj *doc, kv_subject_map &map) {
                                               kv_subject_cache_load(doc, nullptr, kvToolExa, map);
                                           }));
    ASSERT_EQ(pages.subjects->subjects(kvToolExa).size(), 2u);
    wxTEST_DIALOG(subjectCommands::stopSubject(fake, pages), expectDialog<selectSubjectDialog>(chooseAll));
    // One stop per chosen subject, in the page's order, each naming its subject as address:port.
    EXPECT_EQ(fake.queued, (strings{"/fake/kv_exa stop -s 10.0.0.8:3262", "/fake/kv_exa stop -s 10.0.0.9:3262"}));
    ASSERT_EQ(fake.locked.size(), 2u);
    for (subjectObject *subject : pages.subjects->subjects(kvToolExa))
        EXPECT_EQ(subject->busy, 1) << subject->hostUrl;
    // One refresh after both stops, not one per subject.
    EXPECT_EQ(fake.refreshes, 1);
}

TEST_F(hostedVerbsTest, ImageVerbQueuesOnlyWhatTheChosenStateAllows)
{
    // One image is started and one is stopped, so stop and restart each find a different single
    // candidate.
    const std::string json = R"({"run":{"status":"started","offset":"1","length":"2","read_bps":"0","image_info":""},
                                 "old":{"status":"stopped","offset":"1","length":"2","read_bps":"0","image_info":""}})";
    pages.images->applyStatus(
        answer<kvImageAnswer>(json, [](kv_json_obj *doc, kv_image_map &map) { kv_image_status_load(doc, map); }));
    ASSERT_EQ(pages.images->rowCount(), 2u);
    wxTEST_DIALOG(imageCommands::stopImage(fake, pages), expectDialog<selectImageDialog>([](selectImageDialog *d) {
                      EXPECT_EQ(d->leftList()->GetItemCount(), 1);  // only the started one may stop
                      return chooseAll(d);
                  }));
    wxTEST_DIALOG(imageCommands::restartImage(fake, pages), expectDialog<selectImageDialog>(chooseAll));
    // Restart queued only "old". The started image is not offered to restart, and because the host
    // runs nothing it is still started.
    EXPECT_EQ(fake.queued, (strings{"/fake/kv_img stop -n run", "/fake/kv_img restart -n old -d -v"}));
}

TEST_F(hostedVerbsTest, TacticalVerbQueuesTheScanOnTheHost)
{
    tacticalCommands::onScanTactical(fake, pages);
    EXPECT_EQ(fake.queued, strings{"/fake/kv_ace scan --json"});
}

TEST_F(hostedVerbsTest, DeployVerbQueuesEachImportedHostsStatusAndLocksTheUser)
{
    ScratchDir scratch{"kv-verbs-"};
    const std::string path = scratch / "users.json";
    // One user with two ssh hosts. Importing it queues one status command per host.
    std::ofstream(path) << R"({"users": [{"deployment": "ssh", "authentication": "password",
        "administrator": "root", "key_path": null, "key_password": null, "domain": null, "username": "bob",
        "password": "pw", "root_password": "rpw", "infinite_subject": "no", "hosts": ["h1:22", "h2:22"]}]})";
    wxTEST_DIALOG(deployCommands::importUsers(fake, pages), expectDialog<wxFileDialog>([&](wxFileDialog *d) {
                      d->SetPath(wxString::FromUTF8(path));
                      WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
                      return wxID_OK;
                  }));
    ASSERT_EQ(pages.deploy->allUsers().size(), 1u);
    deployUser *user = pages.deploy->allUsers().at(0);
    ASSERT_EQ(fake.queued.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        // Each status command runs the ssh tool and names its own host: the first h1:22, the
        // second h2:22.
        EXPECT_EQ(fake.queued[i].rfind("/fake/kv_ssh ", 0), 0u) << fake.queued[i];
        EXPECT_NE(fake.queued[i].find(i == 0 ? "h1:22" : "h2:22"), std::string::npos) << fake.queued[i];
    }
    // The user is locked once, not once per host.
    EXPECT_EQ(fake.locked, std::vector<lockObject *>{user});
    EXPECT_EQ(user->busy, 1);
}

// An import of thousands of hosts queues five hundred status commands in one
// step and the rest in the next ones: a user still waiting for its turn is
// busy, and in the end every host is asked once, in the file's order.
TEST_F(hostedVerbsTest, ALargeImportQueuesItsStatusesOverSeveralStepsInOrder)
{
    ScratchDir scratch{"kv-verbs-"};
    const std::string path = scratch / "users.json";
    // 250 users of 10 hosts each make 2500 status commands. At 500 commands a step, the first step
    // covers users 0 to 49.
    const int users = 250, hosts = 10;
    std::string file = R"({"users": [)";
    for (int u = 0; u < users; u++) {
        file += u ? "," : "";
        file += R"({"deployment": "ssh", "authentication": "password", "administrator": "root", "key_path": null,
            "key_password": null, "domain": null, "username": "u)" + std::to_string(u) +
                R"(", "password": "pw", "root_password": "rpw", "infinite_subject": "no", "hosts": [)";
        for (int h = 0; h < hosts; h++)
            file += (h ? ",\"" : "\"") + std::to_string(u) + "-" + std::to_string(h) + ":22\"";
        file += "]}";
    }
    // Closes the users array and the document.
    std::ofstream(path) << file + "]}";
    wxTEST_DIALOG(deployCommands::importUsers(fake, pages), expectDialog<wxFileDialog>([&](wxFileDialog *d) {
                      d->SetPath(wxString::FromUTF8(path));
                      WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
                      return wxID_OK;
                  }));
    const std::vector<deployUser *> listed = pages.deploy->allUsers();
    ASSERT_EQ(listed.size(), size_t(users));
    // the first step: five hundred commands, the users beyond them wait busy
    EXPECT_EQ(fake.queued.size(), 500u);
    // The first step locks fifty users, each with its ten commands.
    EXPECT_EQ(fake.locked.size(), 50u);
    for (int u = 50; u < users; u++)
        EXPECT_EQ(listed[u]->busy, 1) << u;
    // The later steps come after this point, so the count is polled until all 2500 commands are
    // queued.
    ASSERT_TRUE(WaitFor([&] { return fake.queued.size() == size_t(users * hosts); }));
    ASSERT_EQ(fake.locked.size(), size_t(users));
    for (int u = 0; u < users; u++) {
        EXPECT_EQ(fake.locked[u], listed[u]) << u;
        // The host is searched with a space on each side, so user 1's "1-1:22" cannot match inside
        // "11-1:22". Host h of user u sits at u*10+h, e.g. user 2, host 3 at 23.
        for (int h = 0; h < hosts; h++)
            EXPECT_NE(fake.queued[u * hosts + h].find(" " + std::to_string(u) + "-" + std::to_string(h) + ":22 "),
                      std::string::npos)
                << fake.queued[u * hosts + h];
    }
}
