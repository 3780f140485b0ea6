// A page that draws one transcript from a fixture document, for browser tests and measurements.
import '../../src/styles/base.css';
import '../../src/styles/controls.css';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { MarkdownBlock } from '../../src/markdown/markdown_message';
import { protectMath } from '../../src/markdown/protect_math';
import { applySessionPatch, type SessionRecord } from '../../src/documents/session_patch';
import type { Palette } from '../../src/theme/palette';
import { Transcript } from '../../src/transcript/transcript';
import { useScrollFollower } from '../../src/transcript/use_scroll_follower';
import { fixtureSession, longSession } from './fixture_session';

const DARK: Palette = {
  id: 'dark', name: 'Dark', neutral: '#0f1115', ink: '#e6e6e6', primary: '#fab283', accent: '#9d7cd8',
  success: '#7fd88f', warning: '#f5a742', error: '#e06c75', info: '#56b6c2', diffAdd: '#b8db87',
  diffDelete: '#e26a75', comment: '#808080', keyword: '#c792ea', string: '#c3e88d', primitive: '#f78c6c',
  property: '#82aaff', constant: '#ffcb6b',
};
const LIGHT: Palette = {
  id: 'light', name: 'Light', neutral: '#fbfbfb', ink: '#1f2328', primary: '#8250df', accent: '#bf3989',
  success: '#1a7f37', warning: '#9a6700', error: '#cf222e', info: '#0969da', diffAdd: '#4ac26b',
  diffDelete: '#ff8182', comment: '#6e7781', keyword: '#cf222e', string: '#0a3069', primitive: '#0550ae',
  property: '#953800', constant: '#0550ae',
};

const params = new URLSearchParams(location.search);
const palette = params.get('scheme') === 'light' ? LIGHT : DARK;
const root = document.documentElement;
root.style.colorScheme = palette === LIGHT ? 'light' : 'dark';
const variables: Record<string, string> = {
  neutral: palette.neutral, ink: palette.ink, primary: palette.primary, success: palette.success, warning: palette.warning,
  error: palette.error, info: palette.info, 'diff-add': palette.diffAdd, 'diff-delete': palette.diffDelete,
};
for (const [name, value] of Object.entries(variables)) root.style.setProperty(`--theme-${name}`, value);
document.body.style.margin = '0';
document.body.style.background = palette.neutral;
document.body.style.color = palette.ink;

// The document store: patches go through the client's own patch engine.
let document_: SessionRecord = params.get('long') ? longSession() : fixtureSession();
const listeners = new Set<() => void>();
const store = {
  subscribe: (listener: () => void) => (listeners.add(listener), () => listeners.delete(listener)),
  get: () => document_,
  patch(patch: unknown[]) {
    document_ = applySessionPatch(document_, { session_id: document_.id, patch })!;
    for (const listener of listeners) listener();
  },
};

declare global {
  interface Window {
    decisions: Array<[string, string]>;
    applyPatch: (patch: unknown[]) => void;
    followingTail: () => boolean;
    wholeMarkdown: (text: string) => string;
  }
}
window.decisions = [];
window.applyPatch = store.patch;
// A message's text drawn in one piece, as the whole text parses: what the transcript's
// drawing of the same text is compared with.
window.wholeMarkdown = (text: string) => {
  const host = document.createElement('div');
  const root = createRoot(host);
  flushSync(() => root.render(<MarkdownBlock text={protectMath(text)} images={undefined} scheme={palette} />));
  const html = host.innerHTML;
  root.unmount();
  return html;
};

function Page() {
  // A state update per patch, as the page's own store makes one: React may draw several patches at once.
  const [session, setSession] = useState(store.get);
  useEffect(() => {
    const unsubscribe = store.subscribe(() => setSession(store.get()));
    return () => void unsubscribe();
  }, []);
  const [pending] = useState(() => new Set<string>());
  const messages = session.threads.main!.messages;
  const viewKey = JSON.stringify([session.id, 'main']);
  const follower = useScrollFollower({
    activeId: viewKey,
    openSessionIds: useMemo(() => [viewKey], [viewKey]),
    sessionBarHeight: 0,
    events: messages,
    newSessionOpen: false,
  });
  window.followingTail = () => follower.followingTail;
  const onDecision = useCallback((id: string, decision: string) => window.decisions.push([id, decision]), []);
  const nothing = useCallback(() => {}, []);
  const pendingId = (messages as Array<{ id: string; needs_approval?: boolean }>).find((m) => m.needs_approval)?.id;
  return (
    <main data-follow-tail={follower.followingTail}>
      <Transcript
        session={session}
        threadId="main"
        visible
        scheme={palette}
        commandNotice={null}
        connectionError=""
        connectionStatus={null}
        pendingControls={pending}
        pendingPermissionId={pendingId}
        onCancel={nothing}
        onContinue={nothing}
        onRelaunch={nothing}
        onDecision={onDecision}
        onDiffControls={nothing}
        onRemoveQueuedMessage={nothing}
        onReadFile={async () => new Blob(['file'], { type: 'text/plain' })}
      />
    </main>
  );
}

createRoot(document.getElementById('root')!).render(<Page />);
