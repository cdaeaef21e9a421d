// One switch row of the settings: label, optional description, the switch.
import { useId } from "react";
import { playClick } from "../components/sounds";

export interface SettingsToggleProps {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}

export function SettingsToggle({ label, description, checked, onChange, disabled = false }: SettingsToggleProps) {
  const id = useId();
  return (
    <div className={`settings-toggle${disabled ? " settings-toggle--disabled" : ""}`}>
      <div className="settings-toggle__text">
        <label className="settings-toggle__label" htmlFor={id}>
          {label}
        </label>
        {description ? <p className="settings-toggle__desc">{description}</p> : null}
      </div>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        disabled={disabled}
        className={`settings-toggle__switch${checked ? " settings-toggle__switch--on" : ""}`}
        onClick={() => {
          playClick();
          onChange(!checked);
        }}
      >
        <span className="settings-toggle__knob" />
      </button>
    </div>
  );
}
