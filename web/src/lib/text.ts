/** The text of any failure: texts as they are, an error's message, else a general one. */
export function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return "Something went wrong";
}
