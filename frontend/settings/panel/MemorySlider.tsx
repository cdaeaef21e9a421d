// The memory slider: a range of whole gigabytes with the recommended value
// marked on the track.
import type { RamInfo } from "../../providers/settingsStore";
import { playClick } from "../../components/sounds";
import { ramTrackPosition } from "../settingsLogic";

export function MemorySlider({ info, value, onChange }: { info: RamInfo; value: number; onChange: (gb: number) => void }) {
  const { min_ram_gb: min, max_ram_gb: max, recommended_ram_gb: recommended } = info;
  const at = ramTrackPosition(value, min, max);
  return (
    <div className="ram-slider">
      <div className="ram-slider__display">
        <span className="ram-slider__value">{value}</span>
        <span className="ram-slider__unit">GB</span>
      </div>
      <div className="ram-slider__track-wrap">
        <div className="ram-slider__track" />
        <div className="ram-slider__fill" style={{ width: at }} />
        <div className="ram-slider__recommended" style={{ left: ramTrackPosition(recommended, min, max) }} title={`Recommended: ${recommended} GB`} />
        <div className="ram-slider__thumb" style={{ left: at }} />
        <input
          className="ram-slider__input"
          type="range"
          min={min}
          max={max}
          step={1}
          value={value}
          aria-label="RAM in GB"
          aria-valuetext={`${value} GB`}
          onChange={(e) => {
            onChange(Number(e.target.value));
            playClick();
          }}
        />
      </div>
      <div className="ram-slider__footer">
        <span>{min} GB</span>
        <span>Recommended: {recommended} GB</span>
        <span>{max} GB</span>
      </div>
    </div>
  );
}
