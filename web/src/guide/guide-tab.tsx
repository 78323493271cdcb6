import { ExternalLinkIcon } from "lucide-react";
import { useState } from "react";

import { page_media_url } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { GuideViewer } from "@/guide/guide-viewer";

type PictureSample = {
  title: string;
  description: string;
  before: string;
  after: string;
  before_alt: string;
  after_caption: string;
  after_alt: string;
};

const at_010 = (title: string, file: string, description: string): PictureSample => ({
  title,
  description,
  before: "guide/original.png",
  after: file,
  before_alt: `Original ${title}`,
  after_caption: "Protected (ε 0.10)",
  after_alt: `Protected (ε 0.10) ${title}`,
});

const picture_samples: PictureSample[] = [
  at_010(
    "Glaze-style",
    "guide/glaze-e0.10.png",
    "Shifts the style signature AI models learn from your art. Invisible at normal strength — this sample is ε 0.10, exaggerated so you can see it.",
  ),
  at_010(
    "Nightshade-style",
    "guide/nightshade-e0.10.png",
    "Ties the image to a different concept, so training on it teaches models the wrong thing. Sample at ε 0.10.",
  ),
  at_010(
    "Glaze-style + Nightshade-style",
    "guide/stacked-e0.10.png",
    "Both protections in one pass, each within its own strength budget. Sample at ε 0.10.",
  ),
  {
    title: "HarmonyCloak-style (music & voice)",
    description:
      "Adds a cloak hidden under the ear's masking threshold — inaudible in normal listening. These spectrograms (time → frequency → loudness) show the faint added band; the sound itself stays the same to the ear.",
    before: "guide/harmony-before.png",
    after: "guide/harmony-after.png",
    before_alt: "Original audio spectrogram",
    after_caption: "Protected spectrogram",
    after_alt: "Protected spectrogram audio spectrogram",
  },
];

function SampleCard({ title, description, children }: { title: string; description: string; children: React.ReactNode }) {
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

function Figure({ caption, children }: { caption: string; children: React.ReactNode }) {
  return (
    <figure className="m-0 flex flex-col gap-1">
      {children}
      <figcaption className="text-xs text-muted-foreground">{caption}</figcaption>
    </figure>
  );
}

const media_class = "w-full rounded-md border";

/** What each built-in method does, shown on real outputs of the engine; no backend call. */
export function GuideTab() {
  const [viewing, setViewing] = useState(false);
  return (
    <section aria-label="Guide" className="mx-auto flex max-w-[56rem] flex-col gap-6 p-6">
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div>
          <h2 className="text-lg font-semibold tracking-tight">What each method does</h2>
          <p className="text-sm text-muted-foreground">Real outputs from the protection engine, on sample media.</p>
        </div>
        <Button variant="outline" size="sm" onClick={() => setViewing(true)}>
          <ExternalLinkIcon aria-hidden className="size-4" /> Full guide with every intensity
        </Button>
      </div>

      <SampleCard
        title="Text & watermark removal"
        description="Mark the areas with text — subtitles, captions, watermarks — and every frame is rebuilt without them. Play both videos and compare the bottom line and the top-right corner."
      >
        <div className="grid grid-cols-2 gap-3">
          {(
            [
              ["Original", "guide/vanish-original.mp4"],
              ["Text removed", "guide/vanish-protected.mp4"],
            ] as const
          ).map(([caption, file]) => (
            <Figure key={file} caption={caption}>
              <video
                src={page_media_url(file)}
                controls
                muted
                loop
                playsInline
                preload="metadata"
                aria-label={caption}
                className={media_class}
              />
            </Figure>
          ))}
        </div>
        <p className="mt-3 text-xs text-muted-foreground">
          Tips: draw the box a little larger than the text so nothing bleeds back in; boxes stay fixed for the whole
          video; the rebuilt areas are filled from their surroundings, so simple backgrounds give the cleanest result.
        </p>
      </SampleCard>

      {picture_samples.map((s) => (
        <SampleCard key={s.title} title={s.title} description={s.description}>
          <div className="grid grid-cols-2 gap-2">
            <Figure caption="Original">
              <img src={s.before} alt={s.before_alt} loading="lazy" className={media_class} />
            </Figure>
            <Figure caption={s.after_caption}>
              <img src={s.after} alt={s.after_alt} loading="lazy" className={media_class} />
            </Figure>
          </div>
        </SampleCard>
      ))}

      {viewing && <GuideViewer onClose={() => setViewing(false)} />}
    </section>
  );
}
