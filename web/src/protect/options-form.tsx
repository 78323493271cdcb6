import { ChevronDownIcon } from "lucide-react";
import { useId, useState, type ReactNode } from "react";

import { HelpPopover } from "@/components/help-popover";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { Slider } from "@/components/ui/slider";
import type { MethodEntry, Tier } from "@/lib/method-catalog";
import {
  eps_max,
  eps_min,
  eps_text,
  kinds_lacking_method,
  round_eps,
  target_is_valid,
  target_max_length,
  type KindCounts,
  type ProtectionSettings,
} from "@/lib/protection-settings";
import type { MediaKind } from "@/lib/records";
import { cn } from "@/lib/utils";

const intensity_help =
  "Higher is stronger but easier to notice. For HarmonyCloak-style, 0.20 puts the noise right at the masking threshold. Research methods use ε as their per-pixel or per-sample limit; the papers use about 0.03–0.06. See the Protection guide (footer) for real examples at every intensity.";
const override_help = "Overrides the main Intensity for this method only. The total change stays within the largest ε you set.";
const target_help = "Optional. Used by the Standard methods. The same target always gives the same pattern.";
const output_help = "Lossless keeps the full perturbation. JPEG, MP3 and MP4 re-compression weaken the protection.";
const target_rule_text = "Target may contain up to 40 letters, digits, spaces, '-' or '_'.";

type ListKey = "imageMethods" | "audioMethods" | "videoMethods";

function toggled(list: readonly string[], id: string, on: boolean): string[] {
  const without = list.filter((m) => m !== id);
  return on ? [...without, id] : without;
}

function GroupHeading({ children }: { children: ReactNode }) {
  return <div className="mt-2 text-[0.7rem] font-semibold tracking-wide text-muted-foreground uppercase">{children}</div>;
}

function MethodCheck({
  entry,
  checked,
  onChange,
  respectAvailability,
  idPrefix,
}: {
  entry: MethodEntry;
  checked: boolean;
  onChange: (on: boolean) => void;
  respectAvailability: boolean;
  idPrefix: string;
}) {
  const id = `${idPrefix}-${entry.id}`;
  const disabled = respectAvailability && !entry.available;
  return (
    <div className="flex items-center gap-2 py-1">
      <Checkbox id={id} checked={checked} disabled={disabled} onCheckedChange={(v) => onChange(v === true)} />
      <Label htmlFor={id} className={cn("flex-1 font-normal", disabled && "text-muted-foreground")}>
        {entry.name}
      </Label>
      <HelpPopover text={disabled ? entry.reason : entry.help} />
    </div>
  );
}

function EpsSlider({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <Slider
      min={eps_min}
      max={eps_max}
      step={0.01}
      value={[value]}
      onValueChange={([v]) => onChange(round_eps(v))}
      aria-label={label}
      aria-valuetext={eps_text(value)}
    />
  );
}

export type OptionsFormProps = {
  entries: readonly MethodEntry[];
  counts: KindCounts;
  initial: ProtectionSettings;
  onProtect: (settings: ProtectionSettings) => void;
};

/** The methods, strength and formats for one Protect press. */
export function OptionsForm({ entries, counts, initial, onProtect }: OptionsFormProps) {
  const [settings, setSettings] = useState<ProtectionSettings>(initial);
  const [advanced, setAdvanced] = useState(false);
  const ids = useId();
  const change = (part: Partial<ProtectionSettings>) => setSettings((s) => ({ ...s, ...part }));
  const toggle = (list: ListKey, id: string, on: boolean) =>
    setSettings((s) => ({ ...s, [list]: toggled(s[list], id, on) }));

  const total = counts.image + counts.audio + counts.video;
  const lacking = kinds_lacking_method(settings, counts);
  const target_ok = target_is_valid(settings.target);
  const can_protect = total > 0 && lacking.length === 0 && target_ok;

  const kind_fieldset = (kind: MediaKind, legend: string, list: ListKey) => (
    <fieldset className="grid gap-0.5">
      <legend className="mb-1 text-sm font-medium">{legend}</legend>
      {(["standard", "research"] as Tier[]).map((tier) => {
        const of_tier = entries.filter((e) => e.media === kind && e.tier === tier);
        if (of_tier.length === 0) return null;
        return (
          <div key={tier}>
            <GroupHeading>{tier === "standard" ? "Standard" : "Research"}</GroupHeading>
            {of_tier.map((e) => (
              <MethodCheck
                key={e.id}
                entry={e}
                idPrefix={`${ids}-${kind}`}
                respectAvailability
                checked={settings[list].includes(e.id)}
                onChange={(on) => toggle(list, e.id, on)}
              />
            ))}
          </div>
        );
      })}
    </fieldset>
  );

  const video_group = (heading: string, group: MethodEntry[]) => (
    <div key={heading}>
      <GroupHeading>{heading}</GroupHeading>
      {group.map((e) => (
        <MethodCheck
          key={e.id}
          entry={e}
          idPrefix={`${ids}-video`}
          respectAvailability={false}
          checked={settings.videoMethods.includes(e.id)}
          onChange={(on) => toggle("videoMethods", e.id, on)}
        />
      ))}
    </div>
  );

  const eps_rows = [
    ...entries.filter((e) => e.tier === "standard" && e.media !== "audio"),
    ...entries.filter((e) => e.id === "harmony"),
  ];

  return (
    <Card>
      <CardHeader>
        <CardTitle>Protection settings</CardTitle>
      </CardHeader>
      <CardContent className="grid gap-5">
        {kind_fieldset("image", "Image methods", "imageMethods")}
        {kind_fieldset("audio", "Audio methods", "audioMethods")}

        <fieldset className="grid gap-0.5">
          <legend className="mb-1 text-sm font-medium">Video methods</legend>
          {video_group("Frames", entries.filter((e) => e.media === "image" && e.tier === "standard"))}
          {video_group("Sound", entries.filter((e) => e.id === "harmony" && e.media === "audio" && e.tier === "standard"))}
          {video_group("Edit", entries.filter((e) => e.media === "video" && e.tier === "standard"))}
          <div id={`${ids}-video-output`} className="mt-3 mb-1 text-sm">
            Video output
          </div>
          <RadioGroup
            aria-labelledby={`${ids}-video-output`}
            value={settings.videoFormat}
            onValueChange={(v) => change({ videoFormat: v as ProtectionSettings["videoFormat"] })}
            className="flex gap-4"
          >
            <RadioOption id={`${ids}-mp4`} value="original" label="MP4" />
            <RadioOption id={`${ids}-mkv`} value="lossless" label="Lossless MKV" />
          </RadioGroup>
        </fieldset>

        <div className="grid gap-3">
          <div className="flex items-center gap-2">
            <span id={`${ids}-intensity`} className="text-sm font-medium">
              Intensity
            </span>
            <HelpPopover text={intensity_help} />
            <span className="ml-auto text-sm text-muted-foreground tabular-nums">{eps_text(settings.intensity)}</span>
          </div>
          <EpsSlider label="Intensity" value={settings.intensity} onChange={(v) => change({ intensity: v })} />
        </div>

        <div className="grid gap-3">
          <Button
            variant="ghost"
            className="w-full justify-between"
            aria-expanded={advanced}
            onClick={() => setAdvanced((a) => !a)}
          >
            Advanced options
            <ChevronDownIcon className={cn("transition-transform", advanced && "rotate-180")} />
          </Button>
          {advanced && (
            <div className="grid gap-5 border-t pt-4">
              <div className="grid gap-4">
                {eps_rows.map((e) => {
                  const override = settings.methodEps[e.id];
                  const value = override ?? settings.intensity;
                  return (
                    <div key={e.id} className="grid gap-2">
                      <div className="flex items-center gap-2">
                        <span className="text-sm">{e.name}</span>
                        <HelpPopover text={override_help} />
                        {override !== undefined && (
                          <Button
                            variant="link"
                            size="xs"
                            className="h-auto px-0"
                            onClick={() =>
                              setSettings((s) => ({
                                ...s,
                                methodEps: Object.fromEntries(Object.entries(s.methodEps).filter(([id]) => id !== e.id)),
                              }))
                            }
                          >
                            reset
                          </Button>
                        )}
                        <span className="ml-auto text-sm text-muted-foreground tabular-nums">{eps_text(value)}</span>
                      </div>
                      <EpsSlider
                        label={`${e.name} intensity`}
                        value={value}
                        onChange={(v) => setSettings((s) => ({ ...s, methodEps: { ...s.methodEps, [e.id]: v } }))}
                      />
                    </div>
                  );
                })}
              </div>

              <div className="grid gap-2">
                <div className="flex items-center gap-2">
                  <Label htmlFor={`${ids}-target`}>Target</Label>
                  <HelpPopover text={target_help} />
                </div>
                <Input
                  id={`${ids}-target`}
                  maxLength={target_max_length}
                  value={settings.target}
                  aria-invalid={!target_ok}
                  placeholder={
                    settings.imageMethods.length === 1 && settings.imageMethods[0] === "glaze"
                      ? "Target style, e.g. cubist"
                      : "Target concept, e.g. cat"
                  }
                  onChange={(event) => change({ target: event.target.value.slice(0, target_max_length) })}
                />
                {!target_ok && <p className="text-xs text-destructive">{target_rule_text}</p>}
              </div>

              <div className="grid gap-2">
                <div className="flex items-center gap-2">
                  <span id={`${ids}-output`} className="text-sm font-medium">
                    Output
                  </span>
                  <HelpPopover text={output_help} />
                </div>
                <RadioGroup
                  aria-labelledby={`${ids}-output`}
                  value={settings.format}
                  onValueChange={(v) => change({ format: v as ProtectionSettings["format"] })}
                >
                  <RadioOption id={`${ids}-lossless`} value="lossless" label="Lossless (PNG / FLAC)" />
                  <RadioOption id={`${ids}-original`} value="original" label="Keep original format" />
                </RadioGroup>
              </div>
            </div>
          )}
        </div>

        <div className="grid gap-2">
          <Button size="lg" className="w-full" disabled={!can_protect} onClick={() => onProtect(settings)}>
            {`Protect ${total} files`}
          </Button>
          {lacking.map((kind) => (
            <p key={kind} className="text-xs text-destructive">
              {`Choose at least one ${kind} method`}
            </p>
          ))}
        </div>
      </CardContent>
    </Card>
  );
}

function RadioOption({ id, value, label }: { id: string; value: string; label: string }) {
  return (
    <div className="flex items-center gap-2">
      <RadioGroupItem id={id} value={value} />
      <Label htmlFor={id} className="font-normal">
        {label}
      </Label>
    </div>
  );
}
