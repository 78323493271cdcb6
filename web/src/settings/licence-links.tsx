import { ExternalLinkIcon } from "lucide-react";

import { open_link, type BundleEntry } from "@/bridge";
import { toast_failure } from "@/lib/toast-failure";

/** The licences an installation accepts, each opening its text in the default browser. */
export function LicenceLinks({ method }: { method: BundleEntry }) {
  const licences = Array.isArray(method.licenses) ? method.licenses : [];
  if (licences.length === 0) return null;
  return (
    <ul className="flex flex-wrap gap-x-3 gap-y-1 text-xs">
      {licences.map((licence, i) => (
        <li key={i}>
          <button
            type="button"
            className="inline-flex items-center gap-1 text-primary hover:underline"
            onClick={() => toast_failure(open_link(licence.url))}
          >
            {licence.name} <ExternalLinkIcon aria-hidden className="size-3" />
          </button>
        </li>
      ))}
    </ul>
  );
}
