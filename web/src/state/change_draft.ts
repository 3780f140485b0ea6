import { EMPTY_DRAFT, type AppAction, type ClientState, type Draft } from './client_state';

/** Changes a tab's draft through the actions of the parts that changed: its text, its attachments or both. */
export function changeDraft(state: ClientState, dispatch: (action: AppAction) => void, sessionId: string, change: (draft: Draft) => Draft): void {
  const draft = state.drafts.get(sessionId) ?? EMPTY_DRAFT;
  const next = change(draft);
  if (next.text !== draft.text) dispatch({ type: 'update-draft', sessionId, draft: next.text });
  if (next.attachments !== draft.attachments) dispatch({ type: 'update-attachments', sessionId, attachments: next.attachments });
}
