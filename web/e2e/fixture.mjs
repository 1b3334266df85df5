// Scripted answers for the browser tests: two accounts, a river with every row shape, and
// hostile texts from "Odoo" in titles, names and chatter.
export const XSS_IMG = '<img src=x onerror="window.__pwned=1">';
export const XSS_SCRIPT = '<script>window.__pwned=2</script>';

const row = (over) => ({
  uid: 'A|project.task|1', kind: 'task', title: 'Write the report', monogram: 'A', color: 4, meta: [],
  daysOverdue: null, dueInDays: null, quadrant: null, moved: false, timeMinutes: null, createdAt: null,
  score: 1.0, why: [], importance: 'unset', ...over,
});

export const feed = {
  groups: [
    { key: 'overdue', count: 2, collapsed: false, rows: [
      row({ uid: 'A|project.task|1', title: `Task ${XSS_IMG}`, daysOverdue: 3, meta: [`Project ${XSS_SCRIPT}`] }),
      row({ uid: 'B|hr.leave|7', kind: 'approval', title: 'Ana Ruiz', monogram: 'B', color: 7, source: 'leave', icon: 'away',
        approval: { requester: 'Ana Ruiz', days: 2, dateFrom: '2026-03-16', dateTo: '2026-03-17', canRefuse: true }, daysOverdue: 1 }),
    ] },
    { key: 'today', count: 2, collapsed: false, rows: [
      row({ uid: 'A|calendar.event|3', kind: 'event', title: 'Stand-up', timeMinutes: 570, dueInDays: 0 }),
      row({ uid: 'A|crm.lead|9', kind: 'commercial', title: 'Acme deal', source: 'opportunity', icon: 'target',
        actions: ['won', 'lost', 'snooze'], document: { amount: 12345.67, currency: 'EUR', probability: 40, stage: 'Proposal' }, dueInDays: 0 }),
    ] },
    { key: 'later', count: 1, collapsed: true, rows: [row({ uid: 'A|helpdesk.ticket|5', kind: 'ticket', title: 'Printer', dueInDays: 6 })] },
  ],
  configured: true, synced: true, horizon_days: 14, dormant: null,
  companies: [{ instance: 'A', id: 1, name: 'Alpha One' }, { instance: 'A', id: 2, name: 'Alpha Two' }, { instance: 'B', id: 1, name: 'Beta SL' }],
  models: [{ kind: 'approval', source: 'leave', icon: 'away' }, { kind: 'commercial', source: 'opportunity', icon: 'target' }],
};

export const answers = {
  language_state: { ok: { preference: 'system' } },
  set_language: { ok: null },
  list_instances: { ok: [
    { instance: 'A', monogram: 'A', color: 4, label: 'Alpha', base_url: 'https://alpha.example' },
    { instance: 'B', monogram: 'B', color: 7, label: '', company: 'Beta SL', base_url: 'https://beta.example' },
  ] },
  rio_feed: { ok: feed },
  item_chatter: { ok: [
    { author: `Eve ${XSS_IMG}`, date: '2026-03-10 09:00', body: `Hello ${XSS_SCRIPT}` },
    { author: null, date: '2026-03-11 10:00', body: 'Stage changed' },
  ] },
  run_action: { ok: { op_id: 'op', uid: 'A|project.task|1', outcome: 'applied', detail: null } },
  prepare_decision: { ok: { uid: 'B|hr.leave|7', action: 'approve', token: 'tok-1', source: 'leave', icon: 'away', title: 'Ana Ruiz',
    approval: { requester: 'Ana Ruiz', days: 2, dateFrom: '2026-03-16', dateTo: '2026-03-17', canRefuse: true }, irreversible: true, alreadyDone: false } },
  item_options: { ok: { stages: [], priorities: [], lostReasons: [{ id: 4, label: 'Too expensive', current: false }] } },
  list_people: { ok: [
    { instance: 'A', user_id: 2, name: 'José Núñez', login: 'jose', monogram: 'JN' },
    { instance: 'A', user_id: 3, name: 'Maria Smith', login: 'maria', monogram: 'MS' },
  ] },
};
