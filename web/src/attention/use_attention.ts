import { useCallback, useEffect, useRef } from 'react';
import { boundedLabel } from '../controls/bounded_label';
import type { SessionRecord } from '../documents/session_patch';
import { isUnread } from '../documents/session_questions';
import type { ShellCore } from '../shell/use_shell_core';
import type { SessionTabs } from '../shell/use_session_tabs';
import { findSession, selectedThread } from '../state/client_state';
import type { ClientSettings } from '../store/settings';
import { playNotificationSound } from '../theme/sounds';
import { attentionText } from './attention_text';

export type NotificationPermissionState = 'unavailable' | NotificationPermission;

/** The permission as the page may use it: none outside a secure context or without support. */
export function notificationPermission(): NotificationPermissionState {
  if (!window.isSecureContext || typeof Notification === 'undefined') return 'unavailable';
  return Notification.permission;
}

export function notificationTag(sessionId: string): string {
  return `tidewharf-session-${sessionId}`;
}

export type Attention = {
  /** Runs after every applied patch with the tab's new and previous record. */
  checkAttention: (next: SessionRecord, previous: SessionRecord | undefined) => void;
  closeSessionNotification: (sessionId: string) => void;
};

/**
 * Tells the user when a session needs them while they look elsewhere: a tool
 * awaiting approval, a thread error or a finished answer, with the chosen sound and
 * a browser notification. A session in view is marked read instead.
 */
export function useAttention(
  core: Pick<ShellCore, 'state' | 'stateRef'>,
  tabs: SessionTabs,
  settings: Pick<ClientSettings, 'notificationSound' | 'notificationsEnabled'>,
): Attention {
  const { stateRef } = core;
  const notifications = useRef(new Map<string, Notification>());
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const closeSessionNotification = useCallback((sessionId: string) => {
    const shown = notifications.current.get(sessionId);
    if (shown === undefined) return;
    notifications.current.delete(sessionId);
    shown.close();
  }, []);

  const markRead = useCallback(
    (sessionId: string) => {
      const state = stateRef.current;
      const session = findSession(state, sessionId);
      // Only the main thread counts as reading the session.
      if (session !== undefined && selectedThread(state, session) !== session.main_thread_id) return;
      closeSessionNotification(sessionId);
      tabs.markSessionRead(sessionId);
    },
    [stateRef, closeSessionNotification, tabs],
  );

  const isInView = useCallback(
    (sessionId: string) => {
      const state = stateRef.current;
      const session = findSession(state, sessionId);
      return (
        state.activeId === sessionId &&
        session !== undefined &&
        selectedThread(state, session) === session.main_thread_id &&
        document.visibilityState === 'visible' &&
        document.hasFocus()
      );
    },
    [stateRef],
  );

  const notifySession = useCallback(
    (record: SessionRecord, text: string) => {
      const { notificationSound, notificationsEnabled } = settingsRef.current;
      void playNotificationSound(notificationSound);
      if (!notificationsEnabled || notificationPermission() !== 'granted') return;
      closeSessionNotification(record.id);
      let shown: Notification;
      try {
        const title = typeof record.title === 'string' && record.title !== '' ? record.title : record.id;
        shown = new Notification(boundedLabel(title), { body: boundedLabel(text), silent: true, tag: notificationTag(record.id) });
      } catch (error) {
        console.warn('Unable to show browser notification', error);
        return;
      }
      notifications.current.set(record.id, shown);
      shown.onclick = () => {
        shown.close();
        window.focus();
        tabs.selectSession(record.id);
      };
      shown.onclose = () => {
        if (notifications.current.get(record.id) === shown) notifications.current.delete(record.id);
      };
    },
    [closeSessionNotification, tabs],
  );

  const checkAttention = useCallback(
    (next: SessionRecord, previous: SessionRecord | undefined) => {
      const text = attentionText(next, previous);
      if (!isUnread(next)) {
        tabs.noteReadState(next);
        closeSessionNotification(next.id);
      }
      if (isInView(next.id)) {
        markRead(next.id);
        return;
      }
      const loading = previous?.is_loading === true || next.is_loading === true;
      if (previous !== undefined && !loading && text !== undefined && stateRef.current.openSessionIds.includes(next.id)) {
        notifySession(next, text);
      }
    },
    [tabs, closeSessionNotification, isInView, markRead, notifySession, stateRef],
  );

  // Coming back to the page reads the active tab; so does showing another tab or thread.
  const { activeId, selectedThreadIds } = core.state;
  useEffect(() => {
    const readActive = () => {
      const id = stateRef.current.activeId;
      if (isInView(id)) markRead(id);
    };
    readActive();
    window.addEventListener('focus', readActive);
    document.addEventListener('visibilitychange', readActive);
    return () => {
      window.removeEventListener('focus', readActive);
      document.removeEventListener('visibilitychange', readActive);
    };
  }, [activeId, selectedThreadIds, stateRef, isInView, markRead]);

  // A closed tab's notification goes with it.
  const { openSessionIds } = core.state;
  useEffect(() => {
    for (const sessionId of [...notifications.current.keys()]) {
      if (!openSessionIds.includes(sessionId)) closeSessionNotification(sessionId);
    }
  }, [openSessionIds, closeSessionNotification]);

  return { checkAttention, closeSessionNotification };
}
