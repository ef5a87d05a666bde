export { RemotePage, RemoteStat } from "./RemotePage";
export { PhoneRemotePanel } from "./PhoneRemotePanel";
export { clientDeviceName, pairingCodeDigits } from "./clientDeviceName";
