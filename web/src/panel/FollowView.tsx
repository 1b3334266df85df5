// The follow-up view: colleagues' open work, grouped like the river, under the two lines that say
// what the user sees and what acting here leaves behind.
import type { ComponentProps } from 'preact';
import type { FollowFeedResponse } from '../feed';
import { mensaje_de_error } from '../errors';
import { t } from '../i18n/state';
import { RiverBody } from './River';
import { followEmpty } from './state';

export function FollowView(
  p: Omit<ComponentProps<typeof RiverBody>, 'feed' | 'empty'> & {
    feed: FollowFeedResponse;
    kindLabel: (k: string) => string;
  },
) {
  const { feed, kindLabel, ...river } = p;
  const empty = followEmpty(feed);
  const rows = feed.groups.some((g) => g.rows.length);
  // With an account chosen, the filter's own empty state says how to see everything again.
  const filtered = !rows && p.account !== null && feed.synced && feed.estado === 'activo';
  return (
    <div class="follow-view">
      <p class="muted follow-scope">{t('follow.view.scope')}</p>
      <p class="muted follow-trace">{t('follow.view.trace')}</p>
      {feed.failure && feed.estado === 'activo' && (
        <p class="error follow-failed" role="status">
          {t(feed.synced ? 'follow.view.refreshFailed' : 'follow.view.fetchFailed', {
            detail: mensaje_de_error(feed.failure, t),
          })}
        </p>
      )}
      {(feed.truncated ?? []).length > 0 && (
        <p class="notice follow-truncated">
          {t('follow.view.truncated', { kinds: feed.truncated.map(kindLabel).join(', ') })}
        </p>
      )}
      <RiverBody
        {...river}
        feed={{ ...feed, configured: true }}
        empty={
          filtered ? undefined : (
            <div class={`empty follow-empty follow-${empty}`}>
              <h2>{t(`follow.view.${empty}.title`)}</h2>
              <p>{t(`follow.view.${empty}.sub`)}</p>
            </div>
          )
        }
      />
    </div>
  );
}
