// Reading the dashboard's workspace answer: a member missing or of another type never fails the
// whole, malformed entries are left out one by one, this device is found by its exact id, and
// each notice becomes its sentence.
#include "account/workspace_reply.hpp"

#include <gtest/gtest.h>

namespace velmir::agent::account {
namespace {

using nlohmann::json;

// In lower case, so the "DVC_THIS" entry further down shows that ids are matched with case.
constexpr std::string_view kDevice = "dvc_this";

// Four shapes of useless answer: an object without members, an array, a bare text, and an object
// in which each member has the wrong type. "projects" is the object {"k": 1} there, not a list, so
// its member is not taken for a project. All four must read as the same empty workspace, not as an
// error.
TEST(WorkspaceReply, AnEmptyAnswerIsAnEmptyWorkspace) {
    for (const json& answer : {json::object(), json::array(), json("x"),
                               json{{"profile", "x"},
                                    {"projects", {{"k", 1}}},
                                    {"devices", 7},
                                    {"notifications", json::object()}}}) {
        const WorkspaceReply reply = read_workspace(answer, kDevice);
        EXPECT_EQ(reply.name, std::nullopt);
        EXPECT_EQ(reply.email, std::nullopt);
        EXPECT_TRUE(reply.projects.empty());
        EXPECT_FALSE(reply.device);
        EXPECT_TRUE(reply.notices.empty());
    }
}

TEST(WorkspaceReply, ProjectsGroupsAndThisDevicesStanding) {
    // Each malformed entry stands before or between good ones, so a reader that stopped at the
    // first bad element would lose entries checked below. "dvc_other" also has a status for g1: an
    // "X" in the result would mean that the wrong device was read. The second "dvc_this" must lose
    // to the first, and "LATER" to "APPROVED".
    const json answer = json::parse(R"({
      "profile": {"name": "Alice", "email": 5},
      "devices": [
        {"id": "dvc_other", "status": "APPROVED", "groups": [{"groupId": "g1", "status": "X"}]},
        "not an object",
        {"id": "DVC_THIS", "status": "WRONG CASE"},
        {"id": "dvc_this", "name": "Laptop", "status": "PENDING",
         "groups": ["x", {"groupId": 1}, {"groupId": "g1", "status": "APPROVED"},
                    {"groupId": "g1", "status": "LATER"}, {"groupId": "g2", "status": 3}]},
        {"id": "dvc_this", "status": "SECOND"}
      ],
      "projects": [
        {"id": "p1", "name": "Acme", "role": "ADMIN", "groups": [
          {"id": "g1", "name": "Finance", "role": "MEMBER"},
          {"id": "g2"},
          {"name": "no id"},
          {"id": "g3", "name": null, "role": ["x"]}]},
        {"name": "project without id"},
        "not an object",
        {"id": "p2", "groups": "not a list"}
      ]})");
    const WorkspaceReply reply = read_workspace(answer, kDevice);
    EXPECT_EQ(reply.name, "Alice");
    // The profile's email is the number 5, which becomes none without costing the name beside it.
    EXPECT_EQ(reply.email, std::nullopt);
    ASSERT_TRUE(reply.device);
    EXPECT_EQ(reply.device->id, "dvc_this");
    EXPECT_EQ(reply.device->name, "Laptop");
    EXPECT_EQ(reply.device->status, "PENDING");
    // Of four elements, p1 and p2 remain; the project without an id and the bare text are left
    // out. The assertion ends the test here on a wrong count, before the indexing below could run
    // past the end.
    ASSERT_EQ(reply.projects.size(), 2u);
    const WorkspaceProject& acme = reply.projects[0];
    EXPECT_EQ(acme.id, "p1");
    EXPECT_EQ(acme.name, "Acme");
    EXPECT_EQ(acme.role, "ADMIN");
    // The group without an id is dropped from the middle, so g3 moves up to index 2.
    ASSERT_EQ(acme.groups.size(), 3u);
    EXPECT_EQ(acme.groups[0].id, "g1");
    EXPECT_EQ(acme.groups[0].device_status, "APPROVED");  // the first matching entry
    EXPECT_EQ(acme.groups[1].id, "g2");
    EXPECT_EQ(acme.groups[1].name, "");
    EXPECT_EQ(acme.groups[1].device_status, std::nullopt);  // its status is no text
    // A null name and a role that is a list both read as the empty text, just like the members g2
    // lacks.
    EXPECT_EQ(acme.groups[2].name, "");
    EXPECT_EQ(acme.groups[2].role, "");
    // Unlike g2, g3 has no entry at all among the device's groups; both cases give none.
    EXPECT_EQ(acme.groups[2].device_status, std::nullopt);
    EXPECT_EQ(reply.projects[1].id, "p2");
    EXPECT_EQ(reply.projects[1].name, "");
    // "groups" is a text here, which empties the list but keeps the project.
    EXPECT_TRUE(reply.projects[1].groups.empty());

    // Without this device's id (the engine did not answer), nothing is matched.
    const WorkspaceReply unknown = read_workspace(answer, std::nullopt);
    EXPECT_FALSE(unknown.device);
    // The group itself is still listed; only its status depends on knowing the device.
    EXPECT_EQ(unknown.projects[0].groups[0].device_status, std::nullopt);
}

TEST(WorkspaceReply, EachNoticeIsItsSentence) {
    struct Case {
        json notification;
        std::string text;
    };
    // The cases pair full notifications with ones whose words are missing, empty or not text,
    // which take the default words. In the "ENVELOPES_MISSING" case markup, quotes and spaces come
    // through unchanged: " P " between the sentence's own spaces gives two spaces on each side.
    // The last two cases show that a type in another case, or an empty one, still makes a notice,
    // with the general sentence.
    const Case cases[] = {
        {{{"type", "INVITATION_RECEIVED"},
          {"invitedByName", "Bo"},
          {"groupName", "Fin"},
          {"projectName", "Acme"}},
         "Bo invited you to Fin in Acme. Accept it in the dashboard."},
        {{{"type", "INVITATION_RECEIVED"}},
         "Someone invited you to a group in a project. Accept it in the dashboard."},
        {{{"type", "INVITATION_APPROVAL"}, {"inviteeEmail", "c@d.e"}, {"groupName", ""}},
         "c@d.e is waiting to join a group in a project."},
        {{{"type", "DEVICE_APPROVAL"},
          {"deviceName", "Desk"},
          {"deviceUserName", "Di"},
          {"projectName", "Acme"}},
         "The device \"Desk\" of Di is waiting for approval in Acme."},
        {{{"type", "DEVICE_APPROVAL"}, {"deviceName", 3}},
         "The device \"unnamed\" of a member is waiting for approval in a project."},
        {{{"type", "DEVICE_CERTIFICATE_ISSUED"}},
         "A device certificate was issued for \"a device\"."},
        {{{"type", "ENVELOPES_IN_PROGRESS"}, {"groupName", "G"}},
         "Keys for G in a project are being prepared."},
        {{{"type", "ENVELOPES_COMPLETED"}}, "Keys for a group in a project are ready."},
        {{{"type", "ENVELOPES_MISSING"}, {"groupName", "<b>\"x\""}, {"projectName", " P "}},
         "Preparing keys for <b>\"x\" in  P  stopped. The project admin can resume it."},
        {{{"type", "envelopes_completed"}}, "Something in the dashboard needs your attention."},
        {{{"type", ""}}, "Something in the dashboard needs your attention."},
    };
    for (const Case& c : cases) {
        const auto notice = read_notice(c.notification);
        // Ends the test on a missing notice, since the next lines dereference it.
        ASSERT_TRUE(notice) << c.notification;
        EXPECT_EQ(notice->text, c.text) << c.notification;
        // The kind stays exactly as sent, also where the sentence is the general one.
        EXPECT_EQ(notice->kind, c.notification["type"].get<std::string>());
    }
    // Without a text "type" there is no notice at all, not even the general sentence.
    for (const json& skipped : {json("x"), json{{"type", 1}}, json::object()}) {
        EXPECT_FALSE(read_notice(skipped)) << skipped;
    }
    // Notices are read without a device id too. The bare 7 is left out, so three of the four
    // elements remain, in their order.
    const auto dated = read_workspace({{"notifications",
                                        {{{"type", "X"}, {"createdAt", "2025-01-01T00:00:00Z"}},
                                         {{"type", "Y"}, {"createdAt", ""}},
                                         {{"type", "Z"}, {"createdAt", 5}},
                                         7}}},
                                      std::nullopt);
    ASSERT_EQ(dated.notices.size(), 3u);
    EXPECT_EQ(dated.notices[0].created_at, "2025-01-01T00:00:00Z");
    // An empty time stays an empty text, and only the number 5 becomes none: the value is passed
    // on as text and not checked as a date.
    EXPECT_EQ(dated.notices[1].created_at, "");
    EXPECT_EQ(dated.notices[2].created_at, std::nullopt);
}

}  // namespace
}  // namespace velmir::agent::account
