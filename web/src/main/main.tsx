import { startPage } from '../lib/page';
import { App, startMain } from './App';

startPage(<App />);
startMain();
