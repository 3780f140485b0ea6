import { Composer, type ComposerProps, type InputMode } from '../composer/composer';

export type { InputMode };
export type ComposerSlotProps = ComposerProps;

/** The active tab's session bar. */
export function ComposerSlot(props: ComposerSlotProps) {
  return <Composer {...props} />;
}
