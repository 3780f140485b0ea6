import type { SessionRecord } from '../documents/session_patch';
import type { DeferredPermissionDecision } from '../state/client_state';
import type { Palette } from '../theme/palette';

export type TranscriptSlotProps = {
  session: SessionRecord;
  threadId: string;
  visible: boolean;
  notice: string | undefined;
  connectionError: string;
  connectionStatus: string | undefined;
  deferredDecision: DeferredPermissionDecision | undefined;
  pendingControls: ReadonlySet<string>;
  pendingPermissionId: string | undefined;
  /** The colours of code highlighting. */
  palette: Palette;
  onStop: () => void;
  onContinue: () => void;
  onRelaunch: () => void;
  onRemoveQueued: (queueId: string) => void;
  onReadFile: (path: string) => Promise<Blob>;
};

/**
 * Where a tab's transcript will be drawn. The transcript is not built yet, so the
 * slot only marks its place and shows nothing.
 */
export function TranscriptSlot({ session, threadId, visible }: TranscriptSlotProps) {
  return <div className="transcript-slot" data-session-id={session.id} data-thread-id={threadId} hidden={!visible} />;
}
