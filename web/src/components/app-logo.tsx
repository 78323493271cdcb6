import { useId } from "react";

/** The application's mark: a shield whose ring follows the theme's background. */
export function AppLogo({ className }: { className?: string }) {
  // one gradient per instance, with an id that is safe inside url(#...)
  const gradient = "lk-logo-" + useId().replace(/[^A-Za-z0-9_-]/g, "");
  const paint = `url(#${gradient})`;
  return (
    <svg viewBox="240 180 544 680" aria-hidden="true" className={className}>
      <defs>
        <linearGradient id={gradient} x1="272" y1="196" x2="752" y2="840" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#38bdf8" />
          <stop offset="1" stopColor="#8b5cf6" />
        </linearGradient>
      </defs>
      <path d="M512 196 L752 284 V500 C752 662 650 778 512 842 C374 778 272 662 272 500 V284 Z" fill={paint} />
      <path
        d="M512 262 L692 328 V500 C692 626 616 718 512 772 C408 718 332 626 332 500 V328 Z"
        className="fill-background"
      />
      <path d="M512 318 V716 C436 672 384 598 384 500 V364 Z" fill={paint} />
      <path
        d="M512 318 L640 364 V500 C640 598 588 672 512 716 Z"
        fill="none"
        stroke={paint}
        strokeWidth={20}
        strokeLinejoin="round"
      />
    </svg>
  );
}
