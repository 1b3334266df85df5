// Scripted answers for the hosts that run without an Odoo (the river's windowing, the benchmark,
// the settings screens' rules): two accounts and a river frame their scenarios fill in. The
// hostile texts are those the fake Odoo program seeds.
export const XSS_IMG = '<img src=x onerror="window.__pwned=1">';
export const XSS_SCRIPT = '<script>window.__pwned=2</script>';

export const feed = {
  groups: [],
  configured: true,
  synced: true,
  horizon_days: 14,
  dormant: null,
  companies: [
    { instance: 'A', id: 1, name: 'Alpha One' },
    { instance: 'A', id: 2, name: 'Alpha Two' },
    { instance: 'B', id: 1, name: 'Beta SL' },
  ],
  models: [
    { kind: 'approval', source: 'leave', icon: 'away' },
    { kind: 'commercial', source: 'opportunity', icon: 'target' },
  ],
};

export const answers = {
  language_state: { ok: { preference: 'system' } },
  set_language: { ok: null },
  list_instances: {
    ok: [
      { instance: 'A', monogram: 'A', color: 4, label: 'Alpha', base_url: 'https://alpha.example' },
      {
        instance: 'B',
        monogram: 'B',
        color: 7,
        label: '',
        company: 'Beta SL',
        base_url: 'https://beta.example',
      },
    ],
  },
  rio_feed: { ok: feed },
};
