// Where a link clicked inside the guide viewer goes: pages of the app's own
// origin open inside the viewer, every other address in the default browser.

export type LinkAction = { follow: true } | { follow: false; url: string };

// Custom schemes have an opaque origin in URL, so the scheme and host are compared.
const place = (url: URL) => `${url.protocol}//${url.host}`;

export function link_action(href: string, page: string): LinkAction {
  let url: URL;
  try {
    url = new URL(href, page);
  } catch {
    return { follow: true };
  }
  return place(url) === place(new URL(page)) ? { follow: true } : { follow: false, url: url.href };
}
