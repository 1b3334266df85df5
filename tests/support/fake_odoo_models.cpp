// Standard Odoo models for the fake server, with the fields real databases have.
#include "tests/support/fake_odoo.h"

#include "core/odoo/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tuple>

namespace qv::fake {

namespace {

// Only helpdesk tickets use these four levels. project.task spells out its own selection with just
// "0" and "1", so a value such as "3" is valid on a ticket and not on a task.
const std::vector<std::pair<std::string, std::string>> kPriority = {
    {"0", "Low"}, {"1", "Medium"}, {"2", "High"}, {"3", "Urgent"}};

}  // namespace

// Registers the project models in the shape of one Odoo series. The models name each other by
// string, and project.project already refers to project.task before that model is added, so a
// relation may point at a model that comes later. Records of these models can be created only
// after this has run.
void install_project(FakeOdoo& odoo, int major) {
    // Zero means "use the server's own series". A caller that passes a number picks the field set
    // directly, since the branches below look at this value alone.
    if (major == 0) major = odoo.major_version();
    odoo.add_model(
        {.name = "project.tags", .description = "Project Tags", .fields = {required(char_field("name"))}});
    // task_ids holds nothing of its own: it is the reverse side of project_id on project.task, so
    // the two names must stay in step.
    odoo.add_model(
        {.name = "project.project",
         .description = "Project",
         .fields = {required(char_field("name")), bool_field("active"), int_field("sequence"),
                    many2one("user_id", "res.users"), many2one("partner_id", "res.partner"),
                    many2one("company_id", "res.company"), date_field("date_start"), date_field("date"),
                    many2many("tag_ids", "project.tags"), one2many("task_ids", "project.task", "project_id")},
         .order = "sequence, name, id"});
    // This order does more than sort stage lists: ordering tasks by stage_id follows it too, so
    // changing it also changes the order of tasks sorted by stage.
    odoo.add_model({.name = "project.task.type",
                    .description = "Task Stage",
                    .fields = {required(char_field("name")), int_field("sequence"), bool_field("fold"),
                               bool_field("active"), many2many("project_ids", "project.project"),
                               many2one("user_id", "res.users")},
                    .order = "sequence, id"});

    // Kept in a local variable because the fields that depend on the series are appended below,
    // before the model is handed over. Priority is text, and "1" sorts above "0", so the
    // descending order puts high priority tasks first. Tasks of equal priority go by sequence,
    // then newest id first.
    Model task{.name = "project.task",
               .description = "Task",
               .fields = {required(char_field("name")), bool_field("active"), int_field("sequence"),
                          many2one("project_id", "project.project"),
                          many2one("stage_id", "project.task.type"), many2many("user_ids", "res.users"),
                          many2one("partner_id", "res.partner"), many2one("company_id", "res.company"),
                          with_default(selection_field("priority", {{"0", "Low"}, {"1", "High"}}), "0"),
                          html_field("description"), datetime_field("date_assign"),
                          datetime_field("date_last_stage_update"), float_field("allocated_hours"),
                          many2many("tag_ids", "project.tags"), many2one("parent_id", "project.task"),
                          one2many("child_ids", "project.task", "parent_id"), datetime_field("timer_start"),
                          datetime_field("timer_pause"), activity_ids("project.task")},
               .order = "priority desc, sequence, id desc",
               .mail_post_access = "read"};
    // The deadline changes type here and not just its neighbours: from 17 it is a date with a
    // time, such as "2026-03-05 10:00:00", while below 17 it is a bare date, such as "2026-03-05".
    // Test data has to match the series.
    if (major >= 17) {
        task.fields.push_back(datetime_field("date_deadline"));
        // 17 dropped the stored flag for `state`; 18 brought it back as a compute of the state.
        if (major >= 18) {
            // Built as a separate copy so that it can be marked read-only before it joins the
            // list. Its value comes from the compute below, not from what a caller writes.
            auto closed = bool_field("is_closed");
            closed.readonly = true;
            task.fields.push_back(closed);
            // Derives the flag from the row's state: "1_canceled" gives true, "03_approved" gives
            // false, and a row without a state counts as open. It captures nothing, so it stays
            // valid after the model is moved away at the end of the function.
            task.compute = [](Json& row) {
                const Json state = row.value("state", Json(false));
                row["is_closed"] = state == "1_done" || state == "1_canceled";
            };
        }
        // The default is what a task gets when it is created without a state. The keys "1_done"
        // and "1_canceled" are also compared literally in the compute above, so renaming either
        // one here would leave finished tasks looking open on 18 and later.
        task.fields.push_back(
            with_default(selection_field("state", {{"01_in_progress", "In Progress"},
                                                   {"02_changes_requested", "Changes Requested"},
                                                   {"03_approved", "Approved"},
                                                   {"1_done", "Done"},
                                                   {"1_canceled", "Canceled"},
                                                   {"04_waiting_normal", "Waiting"}}),
                         "01_in_progress"));
    } else {
        // Below 17 there is no state field.
        task.fields.push_back(date_field("date_deadline"));
        // A plain stored flag in these series, with no compute behind it: moving a task to another
        // stage or changing kanban_state does not set it, so a test that wants a closed task
        // writes it itself.
        task.fields.push_back(bool_field("is_closed"));
        // This selection and the state field of 17 exclude each other, so asking for kanban_state
        // on a 17 task is an invalid field error.
        task.fields.push_back(with_default(
            selection_field("kanban_state",
                            {{"normal", "In Progress"}, {"done", "Ready"}, {"blocked", "Blocked"}}),
            "normal"));
    }
    // The model is moved from here, so any further field has to be pushed before this line.
    odoo.add_model(std::move(task));
}

// Registers teams, stages and tickets in one shape for all series. Unlike project.task, a ticket
// keeps kanban_state whatever the version. The timer fields are not part of it:
// install_timesheet_timer adds them to the ticket and the team afterwards.
void install_helpdesk(FakeOdoo& odoo) {
    odoo.add_model(
        {.name = "helpdesk.team",
         .description = "Helpdesk Team",
         .fields = {required(char_field("name")), bool_field("active"), many2one("company_id", "res.company"),
                    many2many("member_ids", "res.users"), int_field("sequence")},
         .order = "sequence, name"});
    odoo.add_model({.name = "helpdesk.stage",
                    .description = "Helpdesk Stage",
                    .fields = {required(char_field("name")), int_field("sequence"), bool_field("fold"),
                               bool_field("active"), many2many("team_ids", "helpdesk.team")},
                    .order = "sequence, id"});
    // The descending priority compares text, which works because each key is a single digit: "3"
    // comes first and "0" last, with the newest ticket first among equals.
    odoo.add_model(
        {.name = "helpdesk.ticket",
         .description = "Helpdesk Ticket",
         .fields = {required(char_field("name")), char_field("ticket_ref"), bool_field("active"),
                    many2one("team_id", "helpdesk.team"), many2one("stage_id", "helpdesk.stage"),
                    many2one("user_id", "res.users"), many2one("partner_id", "res.partner"),
                    many2one("company_id", "res.company"),
                    with_default(selection_field("priority", kPriority), "0"), html_field("description"),
                    datetime_field("sla_deadline"), datetime_field("close_date"),
                    datetime_field("assign_date"), activity_ids("helpdesk.ticket"),
                    with_default(selection_field("kanban_state",
                                                 {{"normal", "Grey"}, {"done", "Green"}, {"blocked", "Red"}}),
                                 "normal")},
         .order = "priority desc, id desc",
         .mail_post_access = "read"});
}

// Registers events and their attendees, which point at each other: attendee_ids on the event is
// the reverse of event_id on the attendee. The people invited therefore appear twice, as plain
// partners in partner_ids and as attendee records that carry an answer; nothing here keeps the two
// lists equal.
void install_calendar(FakeOdoo& odoo) {
    odoo.add_model(
        {.name = "calendar.event",
         .description = "Calendar Event",
         .fields = {required(char_field("name")), bool_field("active"), datetime_field("start"),
                    datetime_field("stop"), bool_field("allday"), date_field("start_date"),
                    date_field("stop_date"), float_field("duration"), many2one("user_id", "res.users"),
                    many2many("partner_ids", "res.partner"),
                    one2many("attendee_ids", "calendar.attendee", "event_id"), char_field("location"),
                    char_field("videocall_location"), html_field("description"),
                    selection_field("privacy", {{"public", "Public"},
                                                {"private", "Private"},
                                                {"confidential", "Only internal users"}}),
                    selection_field("show_as", {{"free", "Available"}, {"busy", "Busy"}}),
                    bool_field("recurrency")},
         .order = "start desc, id desc"});
    // An attendee has no name field, so its display name is taken from common_name. One created
    // without a state starts as "needsAction", meaning that no answer was given yet.
    odoo.add_model({.name = "calendar.attendee",
                    .description = "Calendar Attendee Information",
                    .fields = {many2one("event_id", "calendar.event"), many2one("partner_id", "res.partner"),
                               with_default(selection_field("state", {{"needsAction", "Needs Action"},
                                                                      {"tentative", "Uncertain"},
                                                                      {"declined", "Declined"},
                                                                      {"accepted", "Accepted"}}),
                                            "needsAction"),
                               char_field("common_name")},
                    .rec_name = "common_name"});
}

// Registers activity types and activities, then installs one handler that marks activities done.
// The series decides two linked things: whether the type has a keep_done field, and whether the
// handler needs to look at it.
void install_activities(FakeOdoo& odoo) {
    // 19 keeps every done activity (archived) and dropped the type's `keep_done` switch.
    const bool always_kept = odoo.major_version() >= 19;
    Model type{.name = "mail.activity.type",
               .description = "Activity Type",
               .fields = {required(char_field("name")), char_field("summary"), int_field("sequence"),
                          bool_field("active"),
                          selection_field("category", {{"default", "None"},
                                                       {"upload_file", "Upload Document"},
                                                       {"phonecall", "Phonecall"}}),
                          char_field("res_model")},
               .order = "sequence, id"};
    // The handler below reads keep_done only when always_kept is false, which is exactly when the
    // field is added here. Both conditions have to change together.
    if (!always_kept) type.fields.push_back(bool_field("keep_done"));
    odoo.add_model(std::move(type));
    // An activity finds its record through a model name and a number, not through a many2one, so
    // nothing guarantees that the pair leads to an existing record. The handler has to check that
    // before it posts. The display name comes from the summary, as there is no name field.
    odoo.add_model({.name = "mail.activity",
                    .description = "Activity",
                    .fields = {required(char_field("res_model")), int_field("res_id"), char_field("res_name"),
                               many2one("activity_type_id", "mail.activity.type"), char_field("summary"),
                               html_field("note"), required(date_field("date_deadline")),
                               many2one("user_id", "res.users"), bool_field("active"),
                               selection_field("state", {{"overdue", "Overdue"},
                                                         {"today", "Today"},
                                                         {"planned", "Planned"},
                                                         {"done", "Done"}}),
                               date_field("date_done")},
                    .order = "date_deadline asc, id asc",
                    .rec_name = "summary"});
    // Marking done unlinks the activity, unless its type keeps done ones (or the series keeps
    // them all): those are archived.
    // Each done activity posts its "done" note on its record; Odoo answers the first note's id
    // (false when none was posted).
    auto mark_done = [always_kept](MethodCall& call) -> Rpc<Json> {
        // The clock text starts with the date, so ten characters are enough: "2026-03-02 09:00:00"
        // becomes "2026-03-02".
        const std::string today = call.now.substr(0, 10);
        // Feedback can come by keyword or as the second positional argument after the ids. If both
        // are given, the positional one wins.
        Json feedback = call.kwargs.value("feedback", Json(false));
        if (call.args.is_array() && call.args.size() > 1) feedback = call.args[1];
        // Stays false until a note is posted, which is also the answer when none of the activities
        // leads to an existing record.
        Json first = false;
        for (Id id : call.ids()) {
            // An unknown id ends the call with an error and is not skipped, and the error names
            // that id alone.
            if (!call.store.exists("mail.activity", id))
                return std::unexpected(RpcError::missing_error("mail.activity", {id}, call.uid));
            // The target is read before anything else because the activity itself may be unlinked
            // further down, after which its values are gone.
            const Json res_model = call.store.value("mail.activity", id, "res_model");
            const Json res_id = call.store.value("mail.activity", id, "res_id");
            // (Tests may hang activities on records they never made: those post nothing.)
            if (res_model.is_string() && res_id.is_number_integer() &&
                call.store.exists(res_model.get<std::string>(), res_id.get<Id>())) {
                const Json summary = call.store.value("mail.activity", id, "summary");
                // The body is HTML, so the summary is escaped before it goes in. The summary
                // "Llamar" with the feedback "Hecho <ya>" gives "<p>done: Llamar</p><div>Hecho
                // &lt;ya&gt;</div>"; an unset summary leaves the text after the colon empty.
                std::string body =
                    fmt::format("<p>done: {}</p>",
                                summary.is_string() ? html_escape_text(summary.get<std::string>()) : "");
                // Callers may send false or an empty text for "no feedback", and neither should
                // leave an empty block in the note.
                if (feedback.is_string() && !feedback.get<std::string>().empty())
                    body += fmt::format("<div>{}</div>", html_escape_text(feedback.get<std::string>()));
                // The note goes on the record the activity belongs to, not on the activity, so it
                // remains when the activity is unlinked below.
                auto note = call.store.post_message(res_model.get<std::string>(), res_id.get<Id>(),
                                                    Json{{"body", body},
                                                         {"message_type", "notification"},
                                                         {"subtype_xmlid", "mail.mt_activities"}},
                                                    call.uid, call.now);
                if (!note) return std::unexpected(note.error());
                // Later notes do not replace the first id. If activities 5, 6 and 7 are done
                // together and 5 has no existing record, the answer is the note of 6.
                if (first == false) first = *note;
            }
            // A many2one reads as a pair of id and name, or as false when unset. The checks below
            // cover the unset case, so an activity without a type is treated as one whose type
            // keeps nothing.
            const Json type = call.store.value("mail.activity", id, "activity_type_id");
            const bool keep =
                always_kept ||
                (type.is_array() && !type.empty() && type[0].is_number_integer() &&
                 call.store.value("mail.activity.type", type[0].get<Id>(), "keep_done") == true);
            // Keeping means archiving: the row stays with active off, today's date and the state
            // "done". Otherwise the row disappears and only the posted note tells that it existed.
            auto done =
                keep ? call.store.write("mail.activity", {id},
                                        Json{{"active", false}, {"date_done", today}, {"state", "done"}},
                                        call.uid, call.now)
                     : call.store.unlink("mail.activity", {id});
            if (!done) return std::unexpected(done.error());
        }
        return first;
    };
    // Both names share the handler and therefore answer alike; the optional feedback is looked up
    // in the same way for each.
    odoo.on_method("mail.activity", "action_feedback", mark_done);
    odoo.on_method("mail.activity", "action_done", mark_done);
}

// Adds timers to tasks and tickets. Starting one sets the running flag and the start time,
// stopping one answers an action that opens a wizard, and the wizard's own method stores the
// timesheet line as saved. The series decides whether the line and the end of the timer come with
// the stop or only with the save.
void install_timesheet_timer(FakeOdoo& odoo) {
    // A line belongs to a task or to a ticket, and the handlers below fill just one of the two
    // links. The saved flag separates confirmed time from the draft that a stop creates in 19.
    odoo.add_model(
        {.name = "account.analytic.line",
         .description = "Analytic Line",
         .fields = {char_field("name"), many2one("task_id", "project.task"),
                    many2one("helpdesk_ticket_id", "helpdesk.ticket"), many2one("user_id", "res.users"),
                    float_field("unit_amount"), bool_field("saved")}});
    // Up to 18 the stop opens a wizard per model that makes the line and stops the timer when
    // saved; 19 makes a draft line at once and opens one confirmation wizard.
    const bool old_wizard = odoo.major_version() <= 18;
    if (old_wizard) {
        // Each row gives the wizard, the model it times, the wizard's link to that record and the
        // method that saves. The ticket wizard calls its link ticket_id, while the timesheet line
        // calls it helpdesk_ticket_id, so the name cannot simply be copied across.
        for (auto [wizard, model, field, save] :
             {std::tuple{"project.task.create.timesheet", "project.task", "task_id", "save_timesheet"},
              std::tuple{"helpdesk.ticket.create.timesheet", "helpdesk.ticket", "ticket_id",
                         "action_generate_timesheet"}}) {
            odoo.add_model({.name = wizard,
                            .description = "Create Timesheet from task",
                            .fields = {required(many2one(field, model)), float_field("time_spent"),
                                       char_field("description")}});
            // The handler runs long after this loop has ended, so it gets its own copies of the
            // names.
            const std::string w = wizard, m = model, f = field;
            odoo.on_method(w, save, [w, m, f](MethodCall& call) -> Rpc<Json> {
                Id last = 0;
                for (Id id : call.ids()) {
                    const Json record = call.store.value(w, id, f);
                    // A wizard without a task or ticket has nothing to charge the time to, so it
                    // makes no line.
                    if (!record.is_array() || record.empty()) continue;
                    const Json description = call.store.value(w, id, "description");
                    // A missing description becomes "/", and the time is taken over as the wizard
                    // holds it. The line is saved from the start, since here the user has already
                    // confirmed it.
                    Json line{{"name", description.is_string() ? description : Json("/")},
                              {"user_id", call.uid},
                              {"unit_amount", call.store.value(w, id, "time_spent")},
                              {"saved", true}};
                    // The link is stored as a bare id, which is the first element of the id and
                    // name pair.
                    line[m == "project.task" ? "task_id" : "helpdesk_ticket_id"] = record[0];
                    auto created = call.store.create("account.analytic.line", line, call.uid, call.now);
                    if (!created) return std::unexpected(created.error());
                    // The timer is cleared only after the line exists. If creating the line fails,
                    // the handler has returned by then and the timer keeps running.
                    auto stop = call.store.write(m, {record[0].get<Id>()},
                                                 Json{{"is_timer_running", false}, {"timer_start", false}},
                                                 call.uid, call.now);
                    if (!stop) return std::unexpected(stop.error());
                    last = *created;
                }
                // The new line, a record that Odoo's JSON writes as its text.
                return Json(fmt::format("account.analytic.line({},)", last));
            });
        }
    } else {
        // This wizard carries only a link to a line, because by the time it opens the stop has
        // already created that line. Saving is then a change to an existing line and not a new
        // one.
        odoo.add_model({.name = "hr.timesheet.stop.timer.confirmation.wizard",
                        .description = "Stop Timer Confirmation",
                        .fields = {many2one("timesheet_id", "account.analytic.line")}});
    }
    // A team keeps timesheets only with its own switch on.
    odoo.with_store([](Store& store) {
        // Helpdesk may not be installed in a test that only needs task timers. The default of true
        // means that a team allows timers until a test turns its switch off.
        if (store.has_model("helpdesk.team"))
            store.add_field("helpdesk.team", with_default(bool_field("use_helpdesk_timesheet"), true));
    });
    // Tasks and tickets get the same fields and handlers, each with its own copy of the model
    // name. Where they differ, the handlers compare that name.
    for (const char* model : {"project.task", "helpdesk.ticket"}) {
        odoo.add_field(model, with_default(bool_field("display_timesheet_timer"), true));
        odoo.add_field(model, bool_field("is_timer_running"));
        odoo.add_field(model, datetime_field("timer_start"));
        const std::string m = model;
        odoo.on_method(m, "action_timer_start", [m](MethodCall& call) -> Rpc<Json> {
            // As Odoo: a record that cannot carry a timer is left as it is, and the call still
            // answers as if it had started one.
            const auto can_time = [&](Id id) {
                // Only an explicit false blocks the timer.
                if (call.store.value(m, id, "display_timesheet_timer") == false) return false;
                // Tasks have no team switch, so the record's own flag settles it.
                if (m != "helpdesk.ticket") return true;
                const Json team = call.store.value(m, id, "team_id");
                // A ticket without a team may be timed. One with a team is refused only when that
                // team's switch is false.
                return !team.is_array() || team.empty() ||
                       call.store.value("helpdesk.team", team[0].get<Id>(), "use_helpdesk_timesheet") !=
                           false;
            };
            // Records that cannot be timed are dropped one by one. Of tickets 4 and 5, where the
            // team of 5 has its switch off, only 4 is written.
            std::vector<Id> ids;
            for (Id id : call.ids())
                if (can_time(id)) ids.push_back(id);
            // With nothing left to start there is no write at all, and the answer is the same null
            // as after a real start.
            if (ids.empty()) return Json(nullptr);
            // One write covers all the records, so they share the same start time.
            auto r = call.store.write(m, ids, Json{{"is_timer_running", true}, {"timer_start", call.now}},
                                      call.uid, call.now);
            if (!r) return std::unexpected(r.error());
            return Json(nullptr);  // the timer mixin's start returns None
        });
        // Stopping a running timer makes a draft timesheet line and opens the wizard that saves it.
        odoo.on_method(m, "action_timer_stop", [m, old_wizard](MethodCall& call) -> Rpc<Json> {
            const auto ids = call.ids();
            // The answer describes one wizard for one record, so an empty list is refused just as
            // two ids are.
            if (ids.size() != 1) return std::unexpected(RpcError::value_error("Expected singleton"));
            // False tells the caller that there is no wizard to open. A second stop in 19 ends
            // here, because the first one has already cleared the flag.
            if (call.store.value(m, ids[0], "is_timer_running") != true) return Json(false);
            // Up to 18 the stop changes nothing in the store: the timer goes on until the wizard's
            // save method clears it, so closing the wizard leaves it running. The 0.25 is a fixed
            // proposal and is not worked out from timer_start.
            if (old_wizard)
                return Json{{"type", "ir.actions.act_window"},
                            {"res_model", m == "project.task" ? "project.task.create.timesheet"
                                                              : "helpdesk.ticket.create.timesheet"},
                            {"target", "new"},
                            {"context", Json{{"default_time_spent", 0.25}}}};
            // The draft has neither a time nor the saved flag yet; saving the confirmation wizard
            // sets both.
            Json line{{"name", "/"}, {"user_id", call.uid}};
            line[m == "project.task" ? "task_id" : "helpdesk_ticket_id"] = ids[0];
            auto created = call.store.create("account.analytic.line", line, call.uid, call.now);
            if (!created) return std::unexpected(created.error());
            // Unlike in the older series, the timer ends here, before the user confirms anything.
            // It comes after the creation so that a failure there leaves the timer untouched.
            auto w = call.store.write(m, ids, Json{{"is_timer_running", false}, {"timer_start", false}},
                                      call.uid, call.now);
            if (!w) return std::unexpected(w.error());
            // The new line's id travels in the context as the default for timesheet_id, which is
            // how the wizard finds the line it has to confirm.
            return Json{{"type", "ir.actions.act_window"},
                        {"res_model", "hr.timesheet.stop.timer.confirmation.wizard"},
                        {"target", "new"},
                        {"context", Json{{"default_timesheet_id", *created}}}};
        });
    }
    // The wizard model exists only in the newer branch above, so its method is registered under
    // the same condition.
    if (!old_wizard)
        odoo.on_method("hr.timesheet.stop.timer.confirmation.wizard", "action_save_timesheet",
                       [](MethodCall& call) -> Rpc<Json> {
                           for (Id id : call.ids()) {
                               const Json line = call.store.value(
                                   "hr.timesheet.stop.timer.confirmation.wizard", id, "timesheet_id");
                               // A wizard that was created without its line has nothing to confirm
                               // and is passed over without an error.
                               if (!line.is_array() || line.empty()) continue;
                               // Turns the draft into a saved line. The time is again the fixed
                               // 0.25, so tests can compare an exact number however far they moved
                               // the clock.
                               auto r = call.store.write("account.analytic.line", {line[0].get<Id>()},
                                                         Json{{"saved", true}, {"unit_amount", 0.25}},
                                                         call.uid, call.now);
                               if (!r) return std::unexpected(r.error());
                           }
                           return Json(nullptr);
                       });
}

}  // namespace qv::fake

namespace qv::fake {

// Makes creating activities follow Odoo's rule that the document model comes from a registry of
// models. Call it after install_activities, since it adds a field to mail.activity, and after the
// other installers, since only models that exist at that moment get a registry row.
void install_activity_creation(FakeOdoo& odoo) {
    odoo.add_model({.name = "ir.model",
                    .description = "Models",
                    .fields = {required(char_field("model")), char_field("name")},
                    .rec_name = "name"});
    // Rows are made only for installed models, with the technical name used as the label too. An
    // activity for a model without a row is refused by the handler below.
    odoo.with_store([](Store& store) {
        for (const char* model : {"res.partner", "project.task", "helpdesk.ticket", "calendar.event"})
            if (store.has_model(model))
                (void)store.create("ir.model", Json{{"model", model}, {"name", model}}, 1,
                                   "2020-01-01 00:00:00");
        // The field is not marked as required here; the handler checks it and answers with Odoo's
        // own error text.
        store.add_field("mail.activity", many2one("res_model_id", "ir.model"));
    });
    // res_model is a read-only related value of res_model_id, which is required: default_get
    // finds it from the context's default_res_model (for any user), or it comes in the values.
    odoo.on_method(
        "mail.activity", "create",
        [](MethodCall& call) -> Rpc<Json> {
            if (call.args.empty())
                return std::unexpected(RpcError::value_error("create() missing vals_list"));
            // The method accepts one dictionary or a list of them. Both become a list here, and
            // the end of the handler turns the answer back into the form that was asked with.
            Json list = call.args[0].is_object() ? Json::array({call.args[0]}) : call.args[0];
            Json ids = Json::array();
            // Each set of values is taken as a copy, because the handler fills in fields before
            // storing it.
            for (Json vals : list) {
                if (!vals.is_object())
                    return std::unexpected(
                        RpcError::value_error("create() takes a dictionary or a list of dictionaries"));
                // An id given in the values wins, and the context is only asked when there is
                // none.
                Json model_id = vals.value("res_model_id", Json(false));
                if (!model_id.is_number_integer()) {
                    const Json by_context = call.context.value("default_res_model", Json(false));
                    if (by_context.is_string()) {
                        // The search runs on the store itself and is given no user, so it works
                        // for someone who may not read the registry over RPC.
                        auto found = call.store.search(
                            "ir.model", Json::array({Json::array({"model", "=", by_context})}));
                        // A failed or empty search is not reported here: the id simply stays unset
                        // and the check below raises the error.
                        if (found && !found->empty()) model_id = found->front();
                    }
                }
                // Covers two cases with one error: no model was found at all, or the id given has
                // no row in the registry.
                if (!model_id.is_number_integer() || !call.store.exists("ir.model", model_id.get<Id>()))
                    return std::unexpected(RpcError::validation_error(
                        "The operation cannot be completed:\n- Create/update: a mandatory field is not set.\n"
                        "- Delete: another model requires the record being deleted. If possible, archive it "
                        "instead.\n\nModel: Activity (mail.activity)\nField: Document Model (res_model_id)"));
                vals["res_model_id"] = model_id;
                // Replaces any res_model the caller sent, so the name and the id cannot disagree.
                // With the context "project.task", the row's id goes into res_model_id and
                // "project.task" comes back here.
                vals["res_model"] = call.store.value("ir.model", model_id.get<Id>(), "model");
                // The deadline is required on the model, so a missing one becomes today. A value
                // that is present, even false, is left as it was sent.
                if (!vals.contains("date_deadline")) vals["date_deadline"] = call.now.substr(0, 10);
                auto id = call.store.create("mail.activity", vals, call.uid, call.now);
                if (!id) return std::unexpected(id.error());
                ids.push_back(*id);
            }
            // One dictionary gets a bare id back and a list gets a list, even if it holds a single
            // entry. An empty list answers an empty list.
            return call.args[0].is_object() ? ids[0] : ids;
        },
        Op::create);
}

// The users' pictures as Odoo sends them: the image file in base64, or false.
void install_avatars(FakeOdoo& odoo) {
    // The picture travels as text, so a plain text field is enough and a test can store whatever
    // string it wants served. Call this only where pictures matter, as it extends the server's own
    // user model.
    odoo.add_field("res.users", text_field("avatar_128"));
}

}  // namespace qv::fake
