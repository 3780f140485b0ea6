export type KeyCommand = {
  /** The physical key (KeyboardEvent.code), so the command stays in place on every layout. */
  code: string;
  label: string;
};

export const KEY_COMMANDS = {
  allow: { code: 'KeyQ', label: 'Q' },
  approval: { code: 'KeyA', label: 'A' },
  continue: { code: 'Enter', label: 'Enter' },
  dictation: { code: 'Space', label: 'Space' },
  diffAbove: { code: 'BracketLeft', label: '[' },
  diffBelow: { code: 'BracketRight', label: ']' },
  fontDecrease: { code: 'Minus', label: '-' },
  fontIncrease: { code: 'Equal', label: '+' },
  fullscreen: { code: 'KeyF', label: 'F' },
  newSession: { code: 'KeyN', label: 'N' },
  nextSession: { code: 'ArrowRight', label: '→' },
  previousSession: { code: 'ArrowLeft', label: '←' },
  reject: { code: 'KeyE', label: 'E' },
  nextThread: { code: 'ArrowDown', label: '↓' },
  previousThread: { code: 'ArrowUp', label: '↑' },
  settings: { code: 'KeyS', label: 'S' },
  exitTextMode: { code: 'Tab', label: 'Tab' },
  textMode: { code: 'Tab', label: 'Tab' },
} as const satisfies Record<string, KeyCommand>;

export type KeyCommandName = keyof typeof KEY_COMMANDS;

function buildSessionIndexes(): Readonly<Record<string, number>> {
  const indexes: Record<string, number> = {};
  for (let digit = 1; digit <= 9; digit += 1) {
    indexes[`Digit${digit}`] = digit - 1;
    indexes[`Numpad${digit}`] = digit - 1;
  }
  indexes.Digit0 = 9;
  indexes.Numpad0 = 9;
  return indexes;
}

/** The digit keys that pick a tab: 1 to 9 the first nine, 0 the tenth. */
export const sessionIndexes = buildSessionIndexes();

export function matchesKey(event: Pick<KeyboardEvent, 'code'>, name: KeyCommandName): boolean {
  return event.code === KEY_COMMANDS[name].code;
}
