import clsx from 'clsx';
import {
  useEffect,
  useId,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { isTextInput } from './is_text_input';

export type PopupAction = {
  /** The item's identity among the actions. */
  label: string;
  content: ReactNode;
  onSelect: () => void;
};

type ActionPopupProps = {
  actions: readonly PopupAction[];
  ariaLabel: string;
  buttonClassName?: string;
  buttonContent: ReactNode;
  buttonProps?: ButtonHTMLAttributes<HTMLButtonElement>;
  disabled?: boolean;
  placement?: 'below' | 'above';
  popupClassName?: string;
  /** Each new value shows the menu briefly; undefined means no preview. */
  previewKey?: unknown;
  title?: string;
};

export const PREVIEW_DURATION_MS = 1000;

function anchorName(id: string): string {
  // useId may return characters that a CSS dashed ident cannot hold.
  return `--popup-${id.replace(/[^a-zA-Z0-9_-]/g, (char) => `_${char.codePointAt(0)!.toString(16)}`)}`;
}

export function ActionPopup({
  actions,
  ariaLabel,
  buttonClassName,
  buttonContent,
  buttonProps,
  disabled = false,
  placement = 'below',
  popupClassName,
  previewKey,
  title,
}: ActionPopupProps) {
  const id = useId();
  const popupId = `${id}-menu`;
  const anchor = anchorName(id);
  const [open, setOpen] = useState(false);
  const [preview, setPreview] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const shown = !disabled && (open || preview);

  useEffect(() => {
    if (previewKey === undefined) {
      setPreview(false);
      return;
    }
    setPreview(true);
    const timer = setTimeout(() => setPreview(false), PREVIEW_DURATION_MS);
    return () => clearTimeout(timer);
  }, [previewKey]);

  useEffect(() => {
    if (!shown) return;
    const close = () => {
      setOpen(false);
      setPreview(false);
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (buttonRef.current?.contains(target) || popupRef.current?.contains(target))) return;
      close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || isTextInput(event.target)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown, true);
    };
  }, [shown]);

  const onClick = (event: MouseEvent<HTMLButtonElement>) => {
    buttonProps?.onClick?.(event);
    if (event.defaultPrevented) return;
    setPreview(false);
    setOpen((value) => !value);
  };

  const choose = (action: PopupAction) => {
    setOpen(false);
    setPreview(false);
    action.onSelect();
  };

  return (
    <>
      <button
        type="button"
        {...buttonProps}
        ref={buttonRef}
        aria-haspopup="menu"
        aria-expanded={shown}
        aria-controls={shown ? popupId : undefined}
        aria-label={ariaLabel}
        className={buttonClassName}
        data-open={shown ? '' : undefined}
        disabled={disabled}
        tabIndex={-1}
        title={title}
        style={{ ...buttonProps?.style, anchorName: anchor } as CSSProperties}
        onClick={onClick}
      >
        {buttonContent}
      </button>
      {shown &&
        createPortal(
          <div
            ref={popupRef}
            id={popupId}
            role="menu"
            aria-label={ariaLabel}
            className={clsx('action-popup', 'floating-panel', popupClassName)}
            data-placement={placement}
            data-thread-preview={preview && !open ? '' : undefined}
            style={{ positionAnchor: anchor } as CSSProperties}
          >
            {actions.map((action) => (
              <button
                key={action.label}
                type="button"
                role="menuitem"
                className="action-popup-item menu-item"
                tabIndex={-1}
                onClick={() => choose(action)}
              >
                {action.content}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
