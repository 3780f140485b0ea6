import { Component, type ErrorInfo, type ReactNode } from 'react';

/** The notice that takes the place of a message the page could not draw. */
export const MESSAGE_UNREADABLE = 'This message could not be shown.';

type MessageBoundaryProps = {
  /** The record being drawn: a new record (a later patch) gets a new attempt. */
  record: unknown;
  /** What the notice says could not be shown; a message unless told otherwise. */
  notice?: string;
  /** What holds the notice in the record's place (a row of the transcript, say); the notice alone without it. */
  frame?: (notice: ReactNode) => ReactNode;
  children: ReactNode;
};

type MessageBoundaryState = { record: unknown; error: string | null };

/**
 * Keeps one malformed record from taking the page down: whatever its drawing throws
 * costs only that message, which shows a notice with the error instead. A part of the
 * session views drawn from a whole document (a thread, the session bar) is kept the
 * same way, with a notice of its own.
 */
export class MessageBoundary extends Component<MessageBoundaryProps, MessageBoundaryState> {
  state: MessageBoundaryState = { record: this.props.record, error: null };

  static getDerivedStateFromError(error: unknown): Partial<MessageBoundaryState> {
    return { error: error instanceof Error ? error.message : String(error) };
  }

  static getDerivedStateFromProps(props: MessageBoundaryProps, state: MessageBoundaryState): Partial<MessageBoundaryState> | null {
    // A changed record is drawn afresh; the notice stays only for the record that failed.
    return state.record === props.record ? null : { record: props.record, error: null };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.warn(this.props.notice ?? MESSAGE_UNREADABLE, error, info.componentStack);
  }

  render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    const notice = (
      <div className="message-unreadable" role="alert">
        <strong>{this.props.notice ?? MESSAGE_UNREADABLE}</strong> <span className="message-unreadable-detail">{this.state.error}</span>
      </div>
    );
    return this.props.frame === undefined ? notice : this.props.frame(notice);
  }
}
