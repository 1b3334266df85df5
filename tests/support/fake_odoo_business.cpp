// The business documents the follow-up reads, each with its responsible user and company.
#include "tests/support/fake_odoo.h"

namespace qv::fake {

namespace {

// Builds the schemas of the CRM, sales, purchase, accounting, manufacturing and maintenance
// documents on the fake server it is handed, adding models and fields but no records. Small
// name-only models such as currencies and stages mostly come just before the documents whose
// relations name them. Nearly everything is plain declaration; the one piece of behaviour is the
// handler that marks leads won, which runs later, on a call, and works on the store that call
// carries. The relations also name res.partner, res.users and res.company, which are not added
// here.
Field company() {
    return many2one("company_id", "res.company");
}

}  // namespace

// The version and edition are read once, while this runs, so both must be settled on the fake
// before the call. Changing them afterwards would not add or remove won_status.
void install_business_documents(FakeOdoo& odoo) {
    odoo.add_model(
        {.name = "res.currency", .description = "Currency", .fields = {required(char_field("name"))}});
    odoo.add_model(
        {.name = "product.product", .description = "Product", .fields = {required(char_field("name"))}});
    // A stage carries just a name, with no flag for a winning stage, so whether a lead is won has
    // to be read from the lead itself.
    odoo.add_model(
        {.name = "crm.stage", .description = "CRM Stage", .fields = {required(char_field("name"))}});
    odoo.add_model({.name = "crm.lost.reason",
                    .description = "Opp. Lost Reason",
                    .fields = {required(char_field("name"))}});
    // Unless a test says otherwise, a lead is an active opportunity of priority "0"; a plain lead
    // needs type "lead". Selection keys are strings, even where they look like numbers. The
    // currency relation is company_currency here, while orders and journal entries use
    // currency_id.
    odoo.add_model(
        {.name = "crm.lead",
         .description = "Lead/Opportunity",
         .fields = {
             required(char_field("name")), with_default(bool_field("active"), true),
             many2one("partner_id", "res.partner"), monetary_field("expected_revenue"),
             many2one("company_currency", "res.currency"), float_field("probability"),
             many2one("stage_id", "crm.stage"),
             with_default(selection_field("priority", {{"0", "Low"}, {"1", "Medium"}, {"2", "High"}}), "0"),
             float_field("automated_probability"), many2one("lost_reason_id", "crm.lost.reason"),
             date_field("date_deadline"), activity_deadline("crm.lead", true),
             activity_deadline("crm.lead", false), activity_ids("crm.lead"),
             with_default(selection_field("type", {{"lead", "Lead"}, {"opportunity", "Opportunity"}}),
                          "opportunity"),
             many2one("user_id", "res.users"), company()}});
    // Community has it only from 19; Enterprise adds it before.
    if (odoo.major_version() >= 19 || odoo.enterprise())
        odoo.add_field(
            "crm.lead",
            with_default(
                selection_field("won_status", {{"won", "Won"}, {"lost", "Lost"}, {"pending", "Pending"}}),
                "pending"));
    // As Odoo's CRM marks a lead won: at 100 %, still active.
    odoo.on_method("crm.lead", "action_set_won", [](MethodCall& call) -> Rpc<Json> {
        // Leads are handled one at a time and the first failure ends the call. With ids 4, 5 and 6
        // where 5 does not exist, 4 is written, the error names 5, and 6 is never reached.
        for (Id id : call.ids()) {
            if (!call.store.exists("crm.lead", id))
                return std::unexpected(RpcError::missing_error("crm.lead", {id}, call.uid));
            // Probability runs from 0 to 100, not 0 to 1. Setting active also brings an archived
            // lead back. The stage, the lost reason and automated_probability are not among the
            // values written.
            Json values{{"probability", 100.0}, {"active", true}};
            // Looked up at call time because the field is conditional: Community 18 gets two
            // values written, Community 19 or any Enterprise gets three.
            if (call.store.field("crm.lead", "won_status")) values["won_status"] = "won";
            // The write goes out under the caller's uid and the call's own time, and its error is
            // handed back unchanged.
            auto w = call.store.write("crm.lead", {id}, values, call.uid, call.now);
            if (!w) return std::unexpected(w.error());
        }
        // Reached once every id has been written, and also when the call names no ids at all.
        return Json(true);
    });
    // validity_date is a day without a time, unlike date_order on purchase orders. A confirmed
    // order has the state "sale".
    odoo.add_model({.name = "sale.order",
                    .description = "Sales Order",
                    .fields = {required(char_field("name")), many2one("partner_id", "res.partner"),
                               many2one("user_id", "res.users"), monetary_field("amount_total"),
                               many2one("currency_id", "res.currency"), date_field("validity_date"),
                               with_default(selection_field("state", {{"draft", "Quotation"},
                                                                      {"sent", "Quotation Sent"},
                                                                      {"sale", "Sales Order"},
                                                                      {"cancel", "Cancelled"}}),
                                            "draft"),
                               company()}});
    // The key "to approve" contains a space, so filters must spell it exactly that way.
    // partner_ref is free text beside the partner relation.
    odoo.add_model(
        {.name = "purchase.order",
         .description = "Purchase Order",
         .fields = {required(char_field("name")), many2one("partner_id", "res.partner"),
                    char_field("partner_ref"), many2one("user_id", "res.users"),
                    monetary_field("amount_total"), many2one("currency_id", "res.currency"),
                    datetime_field("date_order"),
                    with_default(selection_field("priority", {{"0", "Normal"}, {"1", "Urgent"}}), "0"),
                    with_default(selection_field("state", {{"draft", "RFQ"},
                                                           {"sent", "RFQ Sent"},
                                                           {"to approve", "To Approve"},
                                                           {"purchase", "Purchase Order"},
                                                           {"done", "Locked"},
                                                           {"cancel", "Cancelled"}}),
                                 "draft"),
                    company()}});
    // Invoices, bills, refunds and plain entries share this model and differ by move_type. The
    // defaults give an unpaid draft "entry", so an open customer invoice needs "out_invoice" and
    // "posted" set explicitly. The name is optional, unlike on the other documents, and the
    // responsible user sits in invoice_user_id.
    odoo.add_model(
        {.name = "account.move",
         .description = "Journal Entry",
         .fields = {
             char_field("name"), char_field("ref"), many2one("partner_id", "res.partner"),
             monetary_field("amount_residual"), many2one("currency_id", "res.currency"),
             date_field("invoice_date_due"), date_field("invoice_date"),
             with_default(selection_field(
                              "state", {{"draft", "Draft"}, {"posted", "Posted"}, {"cancel", "Cancelled"}}),
                          "draft"),
             with_default(selection_field("move_type", {{"entry", "Entry"},
                                                        {"out_invoice", "Invoice"},
                                                        {"out_refund", "Credit Note"},
                                                        {"in_invoice", "Bill"},
                                                        {"in_refund", "Refund"}}),
                          "entry"),
             with_default(
                 selection_field("payment_state",
                                 {{"not_paid", "Not Paid"}, {"partial", "Partially Paid"}, {"paid", "Paid"}}),
                 "not_paid"),
             many2one("invoice_user_id", "res.users"), company()}});
    // New orders start as "confirmed", not "draft", so a test gets a live order without setting
    // the state. date_deadline is a datetime here but a plain date on crm.lead.
    odoo.add_model(
        {.name = "mrp.production",
         .description = "Production Order",
         .fields = {required(char_field("name")), many2one("product_id", "product.product"),
                    char_field("origin"),
                    with_default(selection_field("priority", {{"0", "Normal"}, {"1", "Urgent"}}), "0"),
                    datetime_field("date_deadline"), datetime_field("date_start"),
                    with_default(selection_field("state", {{"draft", "Draft"},
                                                           {"confirmed", "Confirmed"},
                                                           {"progress", "In Progress"},
                                                           {"to_close", "To Close"},
                                                           {"done", "Done"},
                                                           {"cancel", "Cancelled"}}),
                                 "confirmed"),
                    many2one("user_id", "res.users"), company()}});
    // Requests have no state field of their own; the done flag on their stage is what tells
    // finished ones from open ones.
    odoo.add_model({.name = "maintenance.stage",
                    .description = "Maintenance Stage",
                    .fields = {required(char_field("name")), bool_field("done")}});
    odoo.add_model({.name = "maintenance.equipment",
                    .description = "Maintenance Equipment",
                    .fields = {required(char_field("name"))}});
    // archive has the opposite sense of the lead's active: true means put away, and the default
    // false keeps a request visible. Priority has four levels here, so "2" means Normal, whereas
    // on a lead it means High.
    odoo.add_model(
        {.name = "maintenance.request",
         .description = "Maintenance Request",
         .fields = {
             required(char_field("name")), many2one("equipment_id", "maintenance.equipment"),
             many2one("stage_id", "maintenance.stage"),
             with_default(selection_field("priority",
                                          {{"0", "Very Low"}, {"1", "Low"}, {"2", "Normal"}, {"3", "High"}}),
                          "0"),
             with_default(selection_field("maintenance_type",
                                          {{"corrective", "Corrective"}, {"preventive", "Preventive"}}),
                          "corrective"),
             datetime_field("schedule_date"), date_field("request_date"),
             with_default(bool_field("archive"), false), many2one("user_id", "res.users"), company()}});
}

}  // namespace qv::fake
