/** The name this computer gives itself when it pairs with another one, from the web view's user agent. */
export function clientDeviceName(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): string {
  if (userAgent.includes("iPhone")) return "iPhone";
  if (userAgent.includes("iPad")) return "iPad";
  if (userAgent.includes("Mac")) return "Mac";
  if (userAgent.includes("Windows")) return "Windows PC";
  return "Borvane";
}

/** A typed pairing code as the form keeps it: its digits only, at most six. */
export function pairingCodeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 6);
}
