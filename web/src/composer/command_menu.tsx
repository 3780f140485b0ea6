import { useEffect, useRef } from 'react';
import { commandName, type MenuCommand } from './composer_text';

type CommandMenuProps = {
  commands: readonly MenuCommand[];
  highlighted: number;
  onChoose: (command: MenuCommand) => void;
};

export function commandOptionId(index: number): string {
  return `command-option-${index}`;
}

/** The agent's commands that match the slash word being typed, above the session bar. */
export function CommandMenu({ commands, highlighted, onChoose }: CommandMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    menu.current?.querySelector(`#${commandOptionId(highlighted)}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [highlighted]);
  return (
    <div id="command-menu" ref={menu} className="command-menu floating-panel" role="listbox" aria-label="Available commands">
      {commands.map((command, index) => (
        <button
          key={`${index}-${command.name}`}
          type="button"
          id={commandOptionId(index)}
          className="command-option menu-item"
          role="option"
          aria-selected={index === highlighted}
          tabIndex={-1}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => onChoose(command)}
        >
          <code className="command-option-name">/{commandName(command)}</code>
          {command.description !== '' && <span className="command-option-description">{command.description}</span>}
        </button>
      ))}
    </div>
  );
}
