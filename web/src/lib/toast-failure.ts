import { error_text } from "@/lib/text";
import { show_error } from "@/lib/toasts";

/** Shows the failure of a call the user started as an error toast; the call's value is not needed. */
export function toast_failure(call: Promise<unknown>): void {
  call.catch((failure: unknown) => show_error(error_text(failure)));
}
