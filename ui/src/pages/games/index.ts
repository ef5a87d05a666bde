export { GamesPage } from "./GamesPage";
