export function GuideTab() {
  return <section aria-label="Guide" className="mx-auto max-w-3xl p-6" />;
}
