// First: its reads leave before the rest of the page's code runs.
import './firstReads';
import { startPage } from '../lib/page';
import { App, startMain } from './App';

startPage(<App />);
startMain();
