export { AboutPage } from "./AboutPage";
export { credits, toolPackages, type Credit, type CreditSource } from "./credits";
