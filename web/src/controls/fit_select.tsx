import type { ChangeEvent, KeyboardEvent } from 'react';
import { boundedLabel } from './bounded_label';

export type FitSelectOption = {
  label: string;
  value: string;
};

type FitSelectProps = {
  ariaLabel: string;
  className?: string;
  disabled?: boolean;
  onChange: (value: string) => void;
  options: readonly FitSelectOption[];
  /** A change was asked for and the server has not confirmed it yet. */
  pending?: boolean;
  placeholder?: string;
  value: string;
  /** How a value that the options do not list reads; the value itself when not given. */
  labelOf?: (value: string) => string;
};

type ShownOption = { key: string; value: string; text: string; disabled: boolean };

function shownOptions({ options, pending = false, placeholder, value, labelOf }: FitSelectProps): ShownOption[] {
  const mark = (text: string) => (pending ? `${text} pending` : text);
  const shown: ShownOption[] = [];
  if (placeholder !== undefined && value === '') {
    shown.push({ key: 'placeholder', value: '', text: mark(placeholder), disabled: true });
  }
  if (value !== '' && !options.some((option) => option.value === value)) {
    // A value the list does not (yet) offer still shows as what is current.
    shown.push({ key: 'current', value, text: mark(boundedLabel(labelOf === undefined ? value : labelOf(value))), disabled: true });
  }
  for (const option of options) {
    const label = boundedLabel(option.label);
    shown.push({
      key: `option-${option.value}`,
      value: option.value,
      text: option.value === value ? mark(label) : label,
      disabled: false,
    });
  }
  return shown;
}

/**
 * A select exactly as wide as the label it shows: an invisible copy of that label
 * shares the grid cell and gives the cell its width.
 */
export function FitSelect(props: FitSelectProps) {
  const { ariaLabel, className, disabled = false, onChange, value } = props;
  const options = shownOptions(props);
  const current = options.find((option) => option.value === value)?.text ?? '';

  const onSelectChange = (event: ChangeEvent<HTMLSelectElement>) => {
    onChange(event.target.value);
    event.target.blur();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (event.key === 'Escape') {
      const select = event.currentTarget;
      requestAnimationFrame(() => select.blur());
    }
  };
  const onKeyUp = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (event.key === 'Enter') event.currentTarget.blur();
  };

  return (
    <label className="fit-select">
      <span className="select-measure" aria-hidden="true">
        {current}
      </span>
      <select
        aria-label={ariaLabel}
        className={className ? className : undefined}
        disabled={disabled}
        tabIndex={-1}
        value={value}
        onChange={onSelectChange}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
      >
        {options.map((option) => (
          <option key={option.key} value={option.value} disabled={option.disabled}>
            {option.text}
          </option>
        ))}
      </select>
    </label>
  );
}
