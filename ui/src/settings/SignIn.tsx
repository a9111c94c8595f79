// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ConfirmRequest } from '../shared/ConfirmDialog';
import { Select } from '../shared/Select';
import {
  fallbackChange,
  NO_PROFILE,
  profileKey,
  profileOptions,
  ruleLabel,
  sessionCheckText,
  sessionFacts,
  siteName,
} from './session-labels';
import type { BrowserProfile, CookieFallback, SiteSession } from './session-types';
import type { SessionAction, SessionsStore } from './sessions';
import './settings.css';

export const NO_SESSIONS =
  'No site has a session yet. Sign in to a site in the in-app browser and its downloads use that session.';
export const NO_BROWSER_PROFILE = 'No desktop browser profile was found in your home folder.';

const BUSY_LABELS: Record<SessionAction, string> = {
  check: 'Checking…',
  'sign-out': 'Signing out…',
  'sign-in': 'Opening…',
  clear: 'Clearing…',
};

function SessionRow({
  session,
  index,
  store,
  now,
}: {
  session: SiteSession;
  index: number;
  store: SessionsStore;
  now: number;
}) {
  // The check's link while its form is open; null while it is closed.
  const [link, setLink] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const work = store.working.value;
  const busy = work !== null;
  const running = work?.site === session.site ? work.action : null;
  const label = (action: SessionAction, idle: string) => (running === action ? BUSY_LABELS[action] : idle);
  const expired = session.state === 'expired';
  const failed = session.lastCheck !== null && !session.lastCheck.ok;
  const field = `session-link-${index}`;
  const input = useRef<HTMLInputElement>(null);
  const open = link !== null;

  // The form opens for typing or pasting a link at once.
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  const check = async () => {
    const wrong = await store.check(session, link ?? '');
    setProblem(wrong);
    if (wrong === null) setLink(null);
  };

  return (
    <li class="tool-row session-row">
      <div class="tool-main">
        <div class="tool-name">
          {session.site}
          {expired && <span class="tag tag-danger session-badge">Expired</span>}
        </div>
        <div class="tool-facts">{sessionFacts(session, now)}</div>
        <div class={`tool-check${failed ? ' tool-check-error' : ''}`}>{sessionCheckText(session.lastCheck, now)}</div>
        {link === null ? (
          <div class="tool-actions">
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                setProblem(null);
                setLink(session.lastLink ?? '');
              }}
            >
              Check
            </button>
            {expired && (
              <button type="button" class="primary" disabled={busy} onClick={() => void store.signInAgain(session)}>
                {label('sign-in', 'Sign in again')}
              </button>
            )}
            <button type="button" disabled={busy} onClick={() => void store.signOut(session.site)}>
              {label('sign-out', 'Sign out')}
            </button>
          </div>
        ) : (
          <form
            class="session-check"
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              void check();
            }}
          >
            <label class="visually-hidden" for={field}>
              A link on {session.site} to check the session with
            </label>
            <input
              id={field}
              type="text"
              inputMode="url"
              autoComplete="off"
              spellcheck={false}
              placeholder={`https://${session.site}/…`}
              value={link}
              aria-invalid={problem !== null ? true : undefined}
              aria-describedby={problem !== null ? `${field}-error` : undefined}
              ref={input}
              onInput={(event) => {
                setLink(event.currentTarget.value);
                setProblem(null);
              }}
              onKeyDown={(event) => {
                if (event.key === 'Escape' && running !== 'check') {
                  event.preventDefault();
                  setLink(null);
                }
              }}
            />
            <button type="submit" class="primary" disabled={busy || link.trim() === ''}>
              {label('check', 'Check')}
            </button>
            <button type="button" disabled={running === 'check'} onClick={() => setLink(null)}>
              Cancel
            </button>
          </form>
        )}
        {link !== null && problem !== null && (
          <p class="field-error" id={`${field}-error`} role="alert">
            {problem}
          </p>
        )}
      </div>
    </li>
  );
}

// The profile for all sites, and rules that give single sites a profile of their own.
function CookieSources({
  store,
  found,
  rules,
}: {
  store: SessionsStore;
  found: readonly BrowserProfile[];
  rules: CookieFallback;
}) {
  // The all-sites choice on its way to the native side, shown meanwhile.
  const [sending, setSending] = useState<string | null>(null);
  const [site, setSite] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const allOptions = profileOptions(found, rules.all, true);
  const allValue = sending ?? (rules.all ? profileKey(rules.all) : NO_PROFILE);
  const chooseAll = async (key: string) => {
    const change = fallbackChange(key, found, null);
    if (!change) return;
    setSending(key);
    await store.setFallback(change);
    setSending(null);
  };

  const siteOptions = profileOptions(found, null, false);
  const profile = chosen !== null && siteOptions.some(([key]) => key === chosen) ? chosen : (siteOptions[0]?.[0] ?? '');
  const name = siteName(site);
  const add = async () => {
    const change = name === '' ? null : fallbackChange(profile, found, name);
    if (!change || adding) return;
    setAdding(true);
    if (await store.setFallback(change)) setSite('');
    setAdding(false);
  };

  return (
    <>
      {/* A rule whose profile has gone is still listed, so that it can be turned off. */}
      {(found.length > 0 || rules.all) && (
        <div class="setting-row">
          <div class="setting-text">
            <span class="setting-label" id="cookies-from-label">
              Use cookies from
            </span>
            <div class="setting-hint" id="cookies-from-hint">
              For every site without a session of its own.
            </div>
          </div>
          <div class="setting-control">
            <Select
              id="cookies-from"
              labelledBy="cookies-from-label"
              describedBy="cookies-from-hint"
              value={allValue}
              options={allOptions.map(([value, label]) => ({ value, label }))}
              onChange={(key) => void chooseAll(key)}
            />
          </div>
        </div>
      )}
      {(found.length > 0 || rules.sites.length > 0) && (
        <div class="setting-block">
          <span class="setting-label">For single sites</span>
          <p class="setting-hint">A site listed here uses its own profile instead.</p>
          {rules.sites.length > 0 && (
            <ul class="cookie-rules">
              {rules.sites.map((rule) => (
                <li key={rule.site} class="cookie-rule">
                  <span class="cookie-rule-site">{rule.site}</span>
                  <span class="muted">{ruleLabel(rule, found)}</span>
                  <button
                    type="button"
                    class="ghost"
                    aria-label={`Remove the rule for ${rule.site}`}
                    onClick={() => void store.setFallback({ browser: null, profile: null, site: rule.site })}
                  >
                    Remove
                  </button>
                </li>
              ))}
            </ul>
          )}
          {found.length > 0 && (
            <form
              class="cookie-rule-add"
              noValidate
              onSubmit={(event) => {
                event.preventDefault();
                void add();
              }}
            >
              <input
                type="text"
                inputMode="url"
                autoComplete="off"
                spellcheck={false}
                aria-label="Site"
                placeholder="example.com"
                value={site}
                onInput={(event) => setSite(event.currentTarget.value)}
              />
              <span class="visually-hidden" id="cookie-rule-profile-label">
                Profile for the site
              </span>
              <Select
                id="cookie-rule-profile"
                labelledBy="cookie-rule-profile-label"
                value={profile}
                options={siteOptions.map(([value, label]) => ({ value, label }))}
                onChange={setChosen}
              />
              <button type="submit" disabled={name === '' || adding}>
                Add
              </button>
            </form>
          )}
        </div>
      )}
    </>
  );
}

// Settings › Sign-in: the sessions the in-app browser keeps, by site, and the desktop browser
// whose cookies stand in for a site that has none.
export function SignInSettings({ store, ask }: { store: SessionsStore; ask: (request: ConfirmRequest) => void }) {
  const sessions = store.sessions.value;
  const found = store.browsers.value;
  const rules = store.fallback.value;
  const work = store.working.value;
  const now = Date.now();

  const askClear = () =>
    ask({
      title: 'Clear all sessions?',
      body:
        'The cookies of every site in the list are deleted. Downloads from these sites run without an account ' +
        'until you sign in again.',
      confirm: 'Clear all',
      dismiss: 'Keep',
      onConfirm: () => void store.clear(),
    });

  return (
    <>
      <div class="setting-block">
        <div class="setting-head">
          <div class="setting-text">
            <h3 class="setting-label">Sessions</h3>
            <p class="setting-hint">
              The sites you signed in to in the in-app browser. Their downloads use these sessions.
            </p>
          </div>
          {sessions && sessions.length > 0 && (
            <button type="button" disabled={work !== null} onClick={askClear}>
              {work?.action === 'clear' ? BUSY_LABELS.clear : 'Clear all'}
            </button>
          )}
        </div>
        {sessions === null ? (
          <p class="muted">Loading…</p>
        ) : sessions.length === 0 ? (
          <p class="muted session-empty">{NO_SESSIONS}</p>
        ) : (
          <ul class="tool-list" aria-label="Sessions">
            {sessions.map((session, index) => (
              <SessionRow key={session.site} session={session} index={index} store={store} now={now} />
            ))}
          </ul>
        )}
      </div>
      <div class="setting-block">
        <h3 class="setting-label">Your browser’s cookies</h3>
        <p class="setting-hint">
          A site without a session here can use the cookies of a desktop browser you are signed in with.
        </p>
        {found === null ? (
          <p class="muted session-empty">Looking for desktop browsers…</p>
        ) : (
          found.length === 0 && <p class="muted session-empty">{NO_BROWSER_PROFILE}</p>
        )}
      </div>
      {found !== null && rules !== null && <CookieSources store={store} found={found} rules={rules} />}
    </>
  );
}
