import type { RefObject } from 'react';
import type { SessionRecord } from '../documents/session_patch';
import type { Draft } from '../state/client_state';

export type InputMode = 'command' | 'text';

export type ComposerSlotProps = {
  session: SessionRecord;
  threadId: string;
  readOnly: boolean;
  draft: Draft;
  inputMode: InputMode;
  /** The prompt field, which takes the focus whenever text mode begins. */
  promptRef: RefObject<HTMLTextAreaElement | null>;
  onPromptChange: (text: string) => void;
  onCompact: () => void;
  onConfigurationChange: (setting: 'model' | 'effort' | 'fast', value: string | boolean) => void;
  onApprovalModeChange: (mode: 'auto' | 'manual') => void;
  onInputModeChange: (mode: InputMode) => void;
  onHeightChange: (height: number) => void;
};

/**
 * Where the active tab's composer will sit. The composer is not built yet, so the
 * slot only marks its place and shows nothing.
 */
export function ComposerSlot({ session }: ComposerSlotProps) {
  return <div className="composer-slot" data-session-id={session.id} />;
}
