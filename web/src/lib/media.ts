/** The file extensions the open dialog offers, per media kind (lower case, no dot). */
export const media_extensions = {
  image: ["png", "jpg", "jpeg", "webp"],
  audio: ["wav", "mp3", "flac", "ogg"],
  video: ["mp4", "mov", "mkv"],
} as const;
