/** Joins the class names that are set, skipping empty and false ones. */
export function classes(...names: Array<string | false | null | undefined>): string {
  return names.filter((n): n is string => typeof n === "string" && n !== "").join(" ");
}
