/** True on an iPhone or iPad, where the system starts, keeps and updates applications itself. */
export function isAppleMobile(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  const ua = userAgent.toLowerCase();
  return ua.includes("iphone") || ua.includes("ipad");
}
