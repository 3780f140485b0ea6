import { useEffect, useRef } from 'react';
import { boundedLabel } from '../controls/bounded_label';
import { lazyRows } from '../controls/lazy_group';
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
      {/* An agent may offer any number of commands: only those near the view are drawn, and
          the one the keyboard highlights. */}
      {lazyRows(
        commands.length,
        (index) => {
          const command = commands[index]!;
          return (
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
              <code className="command-option-name">/{boundedLabel(commandName(command))}</code>
              {command.description !== '' && <span className="command-option-description">{boundedLabel(command.description)}</span>}
            </button>
          );
        },
        { className: 'command-option-group', role: 'presentation', rowHeight: '2rem', drawnRow: highlighted },
      )}
    </div>
  );
}
